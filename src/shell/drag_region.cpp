#include "shell/drag_region.h"

namespace norvel::shell {

namespace {

// The page's drag service: a primary press on an element that itself carries
// data-kivo-drag-region and then a move moves the window; a double press
// toggles maximise. The move starts only once the pointer moves: on X11 the
// window manager takes the pointer for the move, and a move started on the
// press would swallow the second press of a double press.
constexpr const char kDragRegionScript[] = R"js(
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.norvel;
  if (!handler) return;
  const call = (op) => handler.postMessage({ cmd: 'plugin:window|' + op, args: { label: 'main' } }).catch(() => {});
  let pressed = null;
  window.addEventListener('mousedown', (event) => {
    const target = event.target;
    pressed = null;
    if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute('data-kivo-drag-region')) return;
    event.preventDefault();
    if (event.detail >= 2) call('internal_toggle_maximize');
    else pressed = { x: event.screenX, y: event.screenY };
  }, true);
  window.addEventListener('mousemove', (event) => {
    if (!pressed || (event.buttons & 1) === 0) return;
    if (Math.abs(event.screenX - pressed.x) + Math.abs(event.screenY - pressed.y) < 3) return;
    pressed = null;
    call('start_dragging');
  }, true);
  window.addEventListener('mouseup', () => { pressed = null; }, true);
})();
)js";

}  // namespace

void add_drag_region_script(WebKitUserContentManager* content) {
  WebKitUserScript* drag =
      webkit_user_script_new(kDragRegionScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, drag);
  webkit_user_script_unref(drag);
}

}  // namespace norvel::shell
