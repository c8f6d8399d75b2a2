export { invoke, setTransport, type Transport } from './transport';
export { errorText } from './errors';
export { listen, emit, emitTo, dispatchNativeEvent, type NativeEvent, type EventTarget } from './events';
export { Channel } from './channel';
export { SqlDatabase, type ExecuteResult, type LoadOptions } from './sql';
export {
  AppWindow,
  mainWindow,
  MAIN_WINDOW,
  WINDOW_MOVED,
  WINDOW_RESIZED,
  WINDOW_CLOSE_REQUESTED,
  type Monitor,
  type PhysicalPosition,
  type PhysicalSize,
  type CloseRequestedEvent,
  type WindowHandle,
} from './window';
