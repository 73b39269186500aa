// The page's framing (OrvaneKit/Web/page/framing.js) against the vectors the computer's framing tests
// read (tests/vectors/frames.json). Run by ctest: node --test tests/page/framing.test.mjs
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import test from "node:test";

import { MAX_FRAME_BYTES, encodeFrame, frameOfMessage, readFrame } from "../../OrvaneKit/Web/page/framing.js";

const vectors = JSON.parse(readFileSync(new URL("../vectors/frames.json", import.meta.url), "utf8"));

const fromHex = (hex) => Uint8Array.from(hex.match(/../g) || [], (pair) => parseInt(pair, 16));
const toHex = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length).toString("hex");
const shown = (frame) => ({ type: frame.type, payload: toHex(frame.payload) });

test("each message type encodes to its bytes and reads back", () => {
  assert.equal(vectors.maxFrameBytes, MAX_FRAME_BYTES);
  assert.ok(vectors.frames.length > 0);
  for (const vector of vectors.frames) {
    assert.equal(toHex(encodeFrame(vector.type, fromHex(vector.payload))), vector.bytes, vector.name);
    const frame = frameOfMessage(fromHex(vector.bytes));
    assert.deepEqual(frame && shown(frame), { type: vector.type, payload: vector.payload }, vector.name);
  }
});

// The page gets one frame per message, but reads it by the same rules as the computer's stream reader:
// fed the chunks of each stream in turn, it must return the same frames and stop at the same error.
test("frames are read from each stream as it arrives", () => {
  assert.ok(vectors.streams.length > 0);
  for (const stream of vectors.streams) {
    let buffer = new Uint8Array(0);
    let offset = 0;
    const frames = [];
    let error = null;
    for (const chunk of stream.chunks.map(fromHex)) {
      buffer = Uint8Array.from([...buffer, ...chunk]);
      while (!error) {
        const read = readFrame(buffer, offset, vectors.maxFrameBytes);
        if (read.error) {
          error = read.error;
        } else if (read.wait) {
          break;
        } else {
          frames.push(shown(read.frame));
          offset += read.size;
        }
      }
    }
    assert.deepEqual(frames, stream.frames, stream.name);
    assert.deepEqual(error, stream.error, stream.name);
    assert.equal(buffer.length - offset, stream.buffered, stream.name);
  }
});

test("only a message of exactly one frame is taken", () => {
  assert.ok(vectors.messages.length > 0);
  for (const message of vectors.messages) {
    assert.equal(frameOfMessage(fromHex(message.bytes)) !== null, message.oneFrame, message.name);
  }
});
