// The browser viewer: pairs with a code from the address, then shows the extender's stream over one
// WebSocket (one protocol frame per binary message) and sends pointer, touch and pen input back.
import { MSG, encodeFrame, frameOfMessage } from "./framing.js";
import { pictures } from "./pictures.js";

const KIND = {
  pointerMove: 1, pointerDown: 2, pointerDrag: 3, pointerUp: 4, scroll: 5,
  stylusHover: 6, stylusDown: 7, stylusMove: 8, stylusUp: 9, stylusLeave: 10,
};
const CLOSE_TEXT = {
  1003: "The computer refused a message from this page.",
  1007: "The computer refused a malformed message from this page.",
  1009: "The computer refused a message that was too large.",
};

const canvas = document.getElementById("picture");
const statsBox = document.getElementById("stats");
const messageBox = document.getElementById("message");
const messageText = document.getElementById("message-text");
const retryButton = document.getElementById("retry");

// What the page measured, also read by tests.
const stats = window.orvaneStats = {
  state: "starting", frames: 0, drawn: 0, dropped: 0, bytes: 0, fps: 0, bitrate: 0, rttMillis: null,
  latencies: [], keepLatencies: 0, stages: { waiting: [], decoding: [], drawing: [] }, codes: [],
};

const store = window.localStorage;
const deviceID = store.getItem("orvane.deviceID") || (() => {
  const id = crypto.randomUUID ? crypto.randomUUID() : String(Math.random()).slice(2) + String(Date.now());
  store.setItem("orvane.deviceID", id);
  return id;
})();

let socket = null;
let picture = { x: 0, y: 0, width: 0, height: 0, sourceWidth: 0, sourceHeight: 0 };
let backoff = 500;
let reconnectTimer = null;
let helloSize = "";
let wakeLock = null;
let opened = false;
let reconnectNow = false;

function showMessage(text, retry) {
  stats.message = text;
  messageText.textContent = text;
  messageBox.hidden = !text;
  retryButton.hidden = !retry;
}

// Frames.

function send(type, payload) {
  if (socket && socket.readyState === WebSocket.OPEN) {
    socket.send(encodeFrame(type, payload));
  }
}

function deviceSize() {
  const scale = window.devicePixelRatio || 1;
  let [width, height] = [screen.width, screen.height];
  // Safari keeps the portrait sizes when a tablet is turned, and a window may stand upright on a wide
  // screen: the screen takes the orientation of the window.
  if (window.innerWidth !== window.innerHeight && (width > height) !== (window.innerWidth > window.innerHeight)) {
    [width, height] = [height, width];
  }
  return { pixelWidth: Math.round(width * scale), pixelHeight: Math.round(height * scale), scale };
}

function devicePlatform() {
  return (navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || "Browser";
}

function deviceName() {
  return `Browser on ${devicePlatform()}`;
}

function hello() {
  const size = deviceSize();
  helloSize = `${size.pixelWidth}x${size.pixelHeight}@${size.scale}`;
  stats.screen = `${size.pixelWidth}x${size.pixelHeight}`;
  const pen = store.getItem("orvane.penSeen") === "1";
  const platform = devicePlatform();
  const body = {
    protocolVersion: 1, deviceID, name: deviceName(), model: platform,
    pixelWidth: size.pixelWidth, pixelHeight: size.pixelHeight, scale: size.scale,
    pencil: pen, hover: pen, codecs: ["h264"],
  };
  send(MSG.hello, new TextEncoder().encode(JSON.stringify(body)));
}

// Video: decoded and drawn in a worker on the canvas handed over to it (pictures.js), or on the page's
// own canvas where a browser cannot hand it over.

const pixelReads = new Map();
let pixelRead = 0;

function drawn(message) {
  const scale = window.devicePixelRatio || 1;
  const { x, y, width, height } = message.area;
  const [sourceWidth, sourceHeight] = message.picture.split("x").map(Number);
  picture = { x: x / scale, y: y / scale, width: width / scale, height: height / scale, sourceWidth, sourceHeight };
  stats.area = picture;
  stats.picture = message.picture;
  stats.drawn += 1;
  if (message.latency !== undefined) {
    stats.latencies.push(message.latency);
    ["waiting", "decoding", "drawing"].forEach((stage, i) => stats.stages[stage].push(message.stages[i]));
    if (stats.latencies.length > 10000) {
      stats.latencies.splice(0, 5000);
      Object.values(stats.stages).forEach((times) => times.splice(0, 5000));
    }
  }
  if (message.code) {
    stats.codes.push(message.code);
  }
  if (stats.state !== "streaming") {
    stats.state = "streaming";
    showMessage("");
    requestWakeLock();
  }
}

function fromPictures(message) {
  if (message.type === "drawn") {
    drawn(message);
  } else if (message.type === "dropped") {
    stats.dropped += 1;
  } else if (message.type === "failed" && stats.state !== "streaming") {
    // No picture came out of this browser's decoder: say so, and try again at the next key picture.
    stats.state = "unsupported";
    showMessage(`This browser cannot decode the computer's H.264 video (${message.message}). ` +
      "Use a current Chrome, Edge, Firefox or Safari.", false);
  } else if (message.type === "pixel") {
    pixelReads.get(message.id)(message.rgb);
    pixelReads.delete(message.id);
  }
}

// Pictures are decoded and drawn on the page: measured on 1080p60 content that changes everywhere
// (scripts/browser-figures), a worker with an OffscreenCanvas drew no faster in Chromium and slower in
// Firefox and WebKit. "?draw=worker" draws in the worker, for measuring it again.
const drawInWorker = new URLSearchParams(location.search).get("draw") === "worker";
const worker = drawInWorker && canvas.transferControlToOffscreen && window.Worker ?
  new Worker(new URL("./pictures-worker.js", import.meta.url), { type: "module" }) : null;
const toPictures = worker ? (message, transfer = []) => worker.postMessage(message, transfer) :
  pictures(canvas, fromPictures);
stats.drawsIn = worker ? "worker" : "page";
if (worker) {
  worker.onmessage = (event) => fromPictures(event.data);
  const offscreen = canvas.transferControlToOffscreen();
  worker.postMessage({ type: "canvas", canvas: offscreen }, [offscreen]);
}

// For tests: the drawn picture's pixel at (x, y) in canvas pixels, and each drawn picture's block code
// (into orvaneStats.codes as [number or null, milliseconds since the epoch]).
window.orvanePixel = (x, y) => new Promise((resolve) => {
  pixelRead += 1;
  pixelReads.set(pixelRead, resolve);
  toPictures({ type: "pixel", id: pixelRead, x, y });
});
window.orvaneReadCodes = (on) => toPictures({ type: "codes", on });

function layout() {
  const scale = window.devicePixelRatio || 1;
  const width = Math.round(window.innerWidth * scale);
  const height = Math.round(window.innerHeight * scale);
  toPictures({ type: "size", width, height });
}

// The connection.

async function pairIfAsked() {
  const params = new URLSearchParams(location.search);
  const code = params.get("code");
  if (!code) {
    return true;
  }
  const query = `code=${encodeURIComponent(code)}&device=${encodeURIComponent(deviceID)}` +
    `&name=${encodeURIComponent(deviceName())}`;
  const response = await fetch(`/pair?${query}`, { method: "POST" });
  const body = await response.json().catch(() => ({}));
  history.replaceState(null, "", location.pathname);
  if (!response.ok) {
    stats.state = "refused";
    showMessage(body.error || "The computer refused this pairing code.", false);
    return false;
  }
  store.setItem("orvane.token", body.token);
  return true;
}

async function explainRefusal() {
  const token = store.getItem("orvane.token") || "";
  const response = await fetch(`/check?token=${encodeURIComponent(token)}`).catch(() => null);
  if (response && response.status === 403) {
    const body = await response.json().catch(() => ({}));
    stats.state = "refused";
    showMessage(body.error || "This browser is not paired. Open the address the computer shows.", false);
    return true;
  }
  return false;
}

function connect() {
  clearTimeout(reconnectTimer);
  const token = store.getItem("orvane.token");
  if (!token) {
    stats.state = "refused";
    showMessage("This browser is not paired. Open the address with the pairing code that the computer shows.", false);
    return;
  }
  stats.state = "connecting";
  opened = false;
  socket = new WebSocket(`wss://${location.host}/socket?token=${encodeURIComponent(token)}`);
  socket.binaryType = "arraybuffer";
  const mine = socket;
  socket.onopen = () => {
    opened = true;
    backoff = 500;
    hello();
  };
  socket.onmessage = (event) => {
    if (typeof event.data === "string") {
      return;
    }
    const arrival = performance.now();
    const bytes = new Uint8Array(event.data);
    stats.bytes += bytes.length;
    const frame = frameOfMessage(bytes);
    if (!frame) {
      return;  // the computer sends one frame of a known type per message: anything else is ignored
    }
    const { type, payload } = frame;
    if (type === MSG.config) {
      toPictures({ type: "config", payload }, [payload.buffer]);
    } else if (type === MSG.video) {
      stats.frames += 1;
      toPictures({ type: "video", payload, arrival: performance.timeOrigin + arrival }, [payload.buffer]);
    } else if (type === MSG.ping) {
      send(MSG.pong, payload);
    } else if (type === MSG.pong) {
      const sent = new DataView(payload.buffer, payload.byteOffset, 8).getFloat64(0);
      stats.rttMillis = performance.now() - sent;
    } else if (type === MSG.bye) {
      stats.bye = new TextDecoder().decode(payload);
    }
  };
  socket.onclose = async (event) => {
    if (mine !== socket) {
      return;
    }
    socket = null;
    releaseWakeLock();
    if (reconnectNow) {
      reconnectNow = false;
      connect();  // our own reconnect after a size change
      return;
    }
    if (!opened && await explainRefusal()) {
      return;
    }
    const known = CLOSE_TEXT[event.code];
    const bye = stats.bye;
    stats.bye = undefined;
    if (!known && bye === "disconnected") {
      // The person at the computer chose to end this display: coming back is the device's choice.
      stats.state = "disconnected";
      showMessage("The computer disconnected this display.", true);
      return;
    }
    const why = known || (bye ? `The computer ended the session: ${bye}.` : "The connection to the computer was lost.");
    stats.state = "reconnecting";
    const seconds = Math.round(backoff / 100) / 10;
    showMessage(`${why} Reconnecting in ${seconds} s…`, true);
    reconnectTimer = setTimeout(connect, backoff);
    backoff = Math.min(backoff * 2, 15000);
  };
}

// Input.

function clamp01(value) {
  return Math.min(1, Math.max(0, value));
}

function sendInput(kind, x, y, pressure = 0, tiltX = 0, tiltY = 0, dx = 0, dy = 0) {
  const bytes = new Uint8Array(29);
  const view = new DataView(bytes.buffer);
  bytes[0] = kind;
  [x, y, pressure, tiltX, tiltY, dx, dy].forEach((value, i) => view.setFloat32(1 + 4 * i, value));
  send(MSG.input, bytes);
}

function normalised(event) {
  if (!picture.width) {
    return [0.5, 0.5];
  }
  return [clamp01((event.clientX - picture.x) / picture.width), clamp01((event.clientY - picture.y) / picture.height)];
}

const touches = new Map();
let scrollMid = null;
let penContact = false;
// One finger presses only once it moves, stays 150 ms or lifts: a second finger before that makes the
// gesture a scroll, which sends scroll alone (no press, no release).
let pendingPress = null;
let touchPressed = false;
let touchScrolled = false;
const pressDelayMillis = 150;

function pressTouch() {
  if (pendingPress) {
    clearTimeout(pendingPress.timer);
    sendInput(KIND.pointerDown, ...pendingPress.at);
    pendingPress = null;
    touchPressed = true;
  }
}

function tilt(event) {
  return [Math.max(-1, Math.min(1, (event.tiltX || 0) / 90)), Math.max(-1, Math.min(1, (event.tiltY || 0) / 90))];
}

function midpoint() {
  const points = [...touches.values()];
  return [(points[0].x + points[1].x) / 2, (points[0].y + points[1].y) / 2];
}

canvas.addEventListener("pointerdown", (event) => {
  event.preventDefault();
  try {
    canvas.setPointerCapture(event.pointerId);
  } catch (error) {
    // A pointer already lifted (or one the browser does not track) cannot be captured.
  }
  const [x, y] = normalised(event);
  if (event.pointerType === "pen") {
    if (store.getItem("orvane.penSeen") !== "1") {
      store.setItem("orvane.penSeen", "1");
    }
    penContact = true;
    sendInput(KIND.stylusDown, x, y, event.pressure, ...tilt(event));
  } else if (event.pointerType === "touch") {
    touches.set(event.pointerId, { x: event.clientX, y: event.clientY });
    if (touches.size === 2) {
      if (pendingPress) {
        clearTimeout(pendingPress.timer);
        pendingPress = null;
      } else if (touchPressed) {
        sendInput(KIND.pointerUp, x, y);  // a drag that turns into a scroll ends first
        touchPressed = false;
      }
      touchScrolled = true;
      scrollMid = midpoint();
    } else if (touches.size === 1) {
      touchScrolled = false;
      pendingPress = { at: [x, y], from: [event.clientX, event.clientY], timer: setTimeout(pressTouch, pressDelayMillis) };
    }
  } else if (event.button === 0) {
    sendInput(KIND.pointerDown, x, y);
  }
});

canvas.addEventListener("pointermove", (event) => {
  const [x, y] = normalised(event);
  if (event.pointerType === "pen") {
    if (penContact || event.buttons & 1) {
      sendInput(KIND.stylusMove, x, y, event.pressure, ...tilt(event));
    } else {
      sendInput(KIND.stylusHover, x, y, 0, ...tilt(event));
    }
  } else if (event.pointerType === "touch") {
    if (!touches.has(event.pointerId)) {
      return;
    }
    touches.set(event.pointerId, { x: event.clientX, y: event.clientY });
    if (touches.size === 2 && scrollMid) {
      const mid = midpoint();
      const scale = picture.sourceWidth && picture.width ? picture.sourceWidth / picture.width : 1;
      // At the fingers' midpoint, which stays put when both move alike.
      const [mx, my] = normalised({ clientX: mid[0], clientY: mid[1] });
      sendInput(KIND.scroll, mx, my, 0, 0, 0, (mid[0] - scrollMid[0]) * scale, (mid[1] - scrollMid[1]) * scale);
      scrollMid = mid;
    } else if (touches.size === 1 && !touchScrolled) {
      if (pendingPress && Math.hypot(event.clientX - pendingPress.from[0], event.clientY - pendingPress.from[1]) > 8) {
        pressTouch();
      }
      if (touchPressed) {
        sendInput(KIND.pointerDrag, x, y);
      }
    }
  } else {
    sendInput(event.buttons & 1 ? KIND.pointerDrag : KIND.pointerMove, x, y);
  }
});

function pointerEnd(event) {
  const [x, y] = normalised(event);
  if (event.pointerType === "pen") {
    if (penContact) {
      penContact = false;
      sendInput(KIND.stylusUp, x, y, 0, ...tilt(event));
    }
  } else if (event.pointerType === "touch") {
    const wasSingle = touches.size === 1;
    touches.delete(event.pointerId);
    if (touches.size < 2) {
      scrollMid = null;
    }
    if (wasSingle && !touchScrolled) {
      pressTouch();  // a tap
      if (touchPressed) {
        sendInput(KIND.pointerUp, x, y);
        touchPressed = false;
      }
    }
  } else if (event.button === 0) {
    sendInput(KIND.pointerUp, x, y);
  }
}
canvas.addEventListener("pointerup", pointerEnd);
canvas.addEventListener("pointercancel", pointerEnd);
canvas.addEventListener("pointerleave", (event) => {
  if (event.pointerType === "pen") {
    sendInput(KIND.stylusLeave, ...normalised(event));
  }
});
canvas.addEventListener("wheel", (event) => {
  event.preventDefault();
  const [x, y] = normalised(event);
  const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? window.innerHeight : 1;
  // A wheel turned towards the user scrolls down: negative amounts, as a scroll wheel reports.
  sendInput(KIND.scroll, x, y, 0, 0, 0, -event.deltaX * unit, -event.deltaY * unit);
}, { passive: false });
canvas.addEventListener("contextmenu", (event) => event.preventDefault());

// Page chrome: full screen, figures, size changes, wake lock, pings.

document.getElementById("fullscreen").addEventListener("click", () => {
  if (document.fullscreenElement) {
    document.exitFullscreen();
  } else {
    document.documentElement.requestFullscreen({ navigationUI: "hide" }).catch(() => {});
  }
});
document.getElementById("toggle-stats").addEventListener("click", () => {
  statsBox.classList.toggle("hidden");
  store.setItem("orvane.statsHidden", statsBox.classList.contains("hidden") ? "1" : "0");
});
if (store.getItem("orvane.statsHidden") === "1") {
  statsBox.classList.add("hidden");
}
retryButton.addEventListener("click", () => {
  backoff = 500;
  connect();
});

let resizeTimer = null;
function sizeChanged() {
  layout();
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => {
    const size = deviceSize();
    if (socket && `${size.pixelWidth}x${size.pixelHeight}@${size.scale}` !== helloSize) {
      // A new hello on a new connection makes the computer resize the display.
      reconnectNow = true;
      socket.close(4000, "size changed");
    }
  }, 400);
}
window.addEventListener("resize", sizeChanged);
if (screen.orientation) {
  screen.orientation.addEventListener("change", sizeChanged);
}

async function requestWakeLock() {
  if (!("wakeLock" in navigator) || wakeLock || document.visibilityState !== "visible") {
    return;
  }
  try {
    wakeLock = await navigator.wakeLock.request("screen");
    wakeLock.addEventListener("release", () => { wakeLock = null; });
  } catch (error) {
    wakeLock = null;
  }
}
function releaseWakeLock() {
  if (wakeLock) {
    wakeLock.release().catch(() => {});
    wakeLock = null;
  }
}
document.addEventListener("visibilitychange", () => {
  if (stats.state === "streaming") {
    requestWakeLock();
  }
});

let lastFrames = 0;
let lastBytes = 0;
setInterval(() => {
  const ping = new Uint8Array(8);
  new DataView(ping.buffer).setFloat64(0, performance.now());
  send(MSG.ping, ping);
  stats.fps = stats.drawn - lastFrames;
  stats.bitrate = (stats.bytes - lastBytes) * 8;
  lastFrames = stats.drawn;
  lastBytes = stats.bytes;
  const rtt = stats.rttMillis === null ? "–" : `${stats.rttMillis.toFixed(1)} ms`;
  // What is streamed beside what the screen has: a display server may stream fewer pixels (X11 at scale 2).
  const sizes = stats.picture ? `\nstreamed ${stats.picture}, screen ${stats.screen}` : "";
  statsBox.textContent = `round trip ${rtt}\n${stats.fps} frames/s\n${(stats.bitrate / 1e6).toFixed(2)} Mb/s${sizes}`;
}, 1000);

async function main() {
  layout();
  if (!("VideoDecoder" in window)) {
    stats.state = "unsupported";
    showMessage("This browser cannot decode the video stream (no WebCodecs VideoDecoder). Use a current " +
      "Chrome, Edge, Firefox or Safari, and open the https:// address the computer shows.", false);
    return;
  }
  if (await pairIfAsked()) {
    showMessage("Connecting to the computer…", false);
    connect();
  }
}
main();
