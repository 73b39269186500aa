// The protocol's frames as the page writes and reads them: a 4-byte big-endian length (the type byte
// and the payload), the type byte, then the payload. An ES module: viewer.js loads it in the browser,
// and the framing test loads it under node against the vectors the computer's own tests read.

export const MSG = Object.freeze({ hello: 1, config: 2, video: 3, input: 4, ping: 5, pong: 6, bye: 7 });
export const LENGTH_FIELD_BYTES = 4;
export const HEADER_BYTES = LENGTH_FIELD_BYTES + 1;
// The largest length field the computer's readers accept (64 MiB).
export const MAX_FRAME_BYTES = 67108864;

function isMessageType(type) {
  return type >= MSG.hello && type <= MSG.bye;
}

// The bytes of a frame of `type` with `payload` (a Uint8Array).
export function encodeFrame(type, payload) {
  const bytes = new Uint8Array(HEADER_BYTES + payload.length);
  new DataView(bytes.buffer).setUint32(0, payload.length + 1);
  bytes[LENGTH_FIELD_BYTES] = type;
  bytes.set(payload, HEADER_BYTES);
  return bytes;
}

// Reads the frame at `offset` of `bytes` (a Uint8Array) by the computer's rules: { frame: { type,
// payload }, size } for a complete frame (the payload a view into `bytes`); { wait: true } while the
// bytes do not hold it all; { error: { kind, value } } for a length of 0 ("malformed"), one above
// `maxFrameBytes` ("oversize", as soon as the length is there) or a type outside 1-7 ("unknownType",
// once the whole frame is there).
export function readFrame(bytes, offset = 0, maxFrameBytes = MAX_FRAME_BYTES) {
  const available = bytes.length - offset;
  if (available < LENGTH_FIELD_BYTES) {
    return { wait: true };
  }
  const length = new DataView(bytes.buffer, bytes.byteOffset + offset, LENGTH_FIELD_BYTES).getUint32(0);
  if (length === 0) {
    return { error: { kind: "malformed" } };
  }
  if (length > maxFrameBytes) {
    return { error: { kind: "oversize", value: length } };
  }
  const size = LENGTH_FIELD_BYTES + length;
  if (available < size) {
    return { wait: true };
  }
  const type = bytes[offset + LENGTH_FIELD_BYTES];
  if (!isMessageType(type)) {
    return { error: { kind: "unknownType", value: type } };
  }
  return { frame: { type, payload: bytes.subarray(offset + HEADER_BYTES, offset + size) }, size };
}

// The frame a WebSocket message holds; null unless it is exactly one frame of a known type.
export function frameOfMessage(bytes) {
  const read = readFrame(bytes);
  return read.frame && read.size === bytes.length ? read.frame : null;
}
