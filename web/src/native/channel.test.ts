import { describe, expect, it } from 'vitest';
import { Channel } from './channel';
import { dispatchNativeEvent } from './events';

describe('Channel', () => {
  it('delivers messages in their numbered order, holding early ones', () => {
    const seen: string[] = [];
    const channel = new Channel<string>((m) => seen.push(m));
    for (const index of [1, 0, 3, 3, 2, 0]) {
      dispatchNativeEvent(channel.id, { index, message: `m${index}` });
    }
    expect(seen).toEqual(['m0', 'm1', 'm2', 'm3']);
    channel.close();
    dispatchNativeEvent(channel.id, { index: 4, message: 'm4' });
    expect(seen).toHaveLength(4);
  });
});
