// The stream's pictures: decodes the video frames and draws each decoded picture on a canvas, in the
// page's worker (pictures-worker.js, on an OffscreenCanvas) or, where a browser has none, on the page's
// own canvas. Messages in: { type: "size", width, height } (the canvas's pixels), { type: "config",
// payload }, { type: "video", payload, arrival } (arrival in milliseconds since the epoch, as
// performance.timeOrigin + performance.now() gives it), { type: "pixel", id, x, y } (a test reads
// a pixel back) and { type: "codes", on } (a test reads each drawn picture's block code back).
// Messages out through `post`: "drawn", "dropped", "failed" and "pixel".

// The painter's block code (32 blocks over the top quarter: 24 bits of number, 8 of check), as the
// computer's frame log reads it.
const CODE_COLUMNS = 16;
const CODE_ROWS = 2;

function codeCheck(number) {
  return (Math.imul(number, 0x9e3779b1) >>> 24) ^ 0xa5;
}

// The number the block code in the drawn area shows; null when its check does not match.
function readCode(context, area) {
  let seen = 0;
  for (let row = 0; row < CODE_ROWS; row++) {
    // One line through the middle of the row of blocks, the middle half of each block.
    const y = area.y + Math.floor(((row + 0.5) * Math.floor(area.height / 4)) / CODE_ROWS);
    const line = context.getImageData(area.x, y, area.width, 1).data;
    for (let column = 0; column < CODE_COLUMNS; column++) {
      const x0 = Math.floor((column * area.width) / CODE_COLUMNS);
      const x1 = Math.floor(((column + 1) * area.width) / CODE_COLUMNS);
      let sum = 0;
      let count = 0;
      for (let x = x0 + Math.floor((x1 - x0) / 4); x < x0 + Math.floor(((x1 - x0) * 3) / 4); x += 2) {
        sum += line[4 * x + 1];  // green, as the frame log reads a screen grab
        count += 1;
      }
      seen = ((seen << 1) | (count > 0 && sum >= 128 * count ? 1 : 0)) >>> 0;
    }
  }
  const number = seen >>> 8;
  return (seen & 0xff) === codeCheck(number) ? number : null;
}

function hex2(value) {
  return value.toString(16).padStart(2, "0");
}

function base64Bytes(text) {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

function avcC(sps, pps) {
  const out = new Uint8Array(11 + sps.length + pps.length);
  out.set([1, sps[1], sps[2], sps[3], 0xff, 0xe1, sps.length >> 8, sps.length & 0xff], 0);
  out.set(sps, 8);
  out.set([1, pps.length >> 8, pps.length & 0xff], 8 + sps.length);
  out.set(pps, 11 + sps.length);
  return out;
}

// What receives the page's messages for a canvas (an OffscreenCanvas or the page's own).
export function pictures(canvas, post) {
  // A canvas read back often (the tests, the block codes) stays in memory: in a browser without a GPU
  // (headless) it is also the cheaper one to draw a decoded picture on.
  const context = canvas.getContext("2d", { alpha: false, desynchronized: true, willReadFrequently: true });
  let decoder = null;
  let currentConfig = "";
  let waitForKey = true;
  let sequence = 0;
  let streaming = false;
  let readCodes = false;
  let lastOutput = 0;
  // What each frame in the decoder came with: its arrival and the time it was handed to the decoder.
  const arrivals = new Map();
  // The newest decoded picture not drawn yet: an older one is closed unseen, so that no queue grows.
  let newest = null;
  const drawSoon = new MessageChannel();
  const now = () => performance.timeOrigin + performance.now();
  let area = { x: 0, y: 0, width: 0, height: 0 };

  function makeDecoder() {
    decoder = new VideoDecoder({
      output: decoded,
      error: (error) => {
        console.warn("decoder error", error);
        if (!streaming) {
          post({ type: "failed", message: error.message || String(error) });
        }
        // Pictures are dropped until the next key picture, on a fresh decoder.
        waitForKey = true;
        currentConfig = "";
        decoder = null;
      },
    });
  }

  function configure(payload) {
    const config = JSON.parse(new TextDecoder().decode(payload));
    const key = `${config.width}x${config.height}:${config.sps}:${config.pps}`;
    if (key === currentConfig && decoder) {
      return;
    }
    const sps = base64Bytes(config.sps);
    const pps = base64Bytes(config.pps);
    if (!decoder || decoder.state === "closed") {
      makeDecoder();
    }
    decoder.configure({
      codec: `avc1.${hex2(sps[1])}${hex2(sps[2])}${hex2(sps[3])}`,
      description: avcC(sps, pps),
      codedWidth: config.width,
      codedHeight: config.height,
      optimizeForLatency: true,
    });
    currentConfig = key;
    waitForKey = true;
  }

  function video(payload, arrival) {
    const keyframe = (payload[8] & 1) === 1;
    // A decoder that falls behind (a phone at a large picture) would only add latency: pictures wait
    // for the next key picture instead. Chromium's decoder holds two or three pictures in normal running
    // at 60 a second, so the bound leaves room for that (at 2 it dropped five pictures in six).
    if (!keyframe && decoder && decoder.decodeQueueSize > 8) {
      waitForKey = true;
    }
    if (!decoder || decoder.state !== "configured" || (waitForKey && !keyframe)) {
      post({ type: "dropped" });
      return;
    }
    waitForKey = false;
    const timestamp = ++sequence;
    arrivals.set(timestamp, arrival);
    decoder.decode(new EncodedVideoChunk({
      type: keyframe ? "key" : "delta", timestamp, data: payload.subarray(9),
    }));
  }

  function decoded(videoFrame) {
    const output = now();
    const arrival = arrivals.get(videoFrame.timestamp);
    arrivals.delete(videoFrame.timestamp);
    if (newest) {
      newest.frame.close();
      post({ type: "dropped" });
    } else {
      drawSoon.port2.postMessage(null);
    }
    // The decoder starts on a frame once it has it and is done with the one before.
    const started = arrival === undefined ? output : Math.max(arrival, lastOutput);
    newest = { frame: videoFrame, arrival, started, output };
    lastOutput = output;
  }

  function draw() {
    if (!newest) {
      return;
    }
    const { frame, arrival, started, output } = newest;
    newest = null;
    const w = frame.displayWidth;
    const h = frame.displayHeight;
    const fit = Math.min(canvas.width / w, canvas.height / h);
    const dw = Math.round(w * fit);
    const dh = Math.round(h * fit);
    const dx = Math.floor((canvas.width - dw) / 2);
    const dy = Math.floor((canvas.height - dh) / 2);
    if (dx > 0 || dy > 0) {
      context.fillStyle = "#000";
      context.fillRect(0, 0, canvas.width, canvas.height);
    }
    context.drawImage(frame, dx, dy, dw, dh);
    frame.close();
    area = { x: dx, y: dy, width: dw, height: dh };
    const drawn = now();
    streaming = true;
    post({
      type: "drawn", area, picture: `${w}x${h}`,
      latency: arrival === undefined ? undefined : drawn - arrival,
      stages: arrival === undefined ? undefined : [started - arrival, output - started, drawn - output],
      code: readCodes ? [readCode(context, area), drawn] : undefined,
    });
  }
  drawSoon.port1.onmessage = draw;

  return (message) => {
    if (message.type === "video") {
      video(message.payload, message.arrival);
    } else if (message.type === "config") {
      configure(message.payload);
    } else if (message.type === "size") {
      if (canvas.width !== message.width || canvas.height !== message.height) {
        canvas.width = message.width;
        canvas.height = message.height;
      }
    } else if (message.type === "pixel") {
      post({ type: "pixel", id: message.id, rgb: [...context.getImageData(message.x, message.y, 1, 1).data.slice(0, 3)] });
    } else if (message.type === "codes") {
      readCodes = message.on;
    }
  };
}
