// Drives one of the system's browser engines (engines.mjs) against a running `orvane-extender-cli
// extend --web`: pairs with the code, checks the decoded picture, a click, a pen stroke, the viewer
// list, a rotation, the stored token on reload, the reconnect after the extender restarts and a
// refused upgrade, and optionally measures the page's figures and takes a screenshot.
//
// node browser-viewer.mjs --engine chromium|firefox|webkit --url URL --spki HASH --log CLI_LOG
//   [--restart FILE] [--figures SECONDS [--points WxH] [--scale S]] [--warmup SECONDS]
//   [--only-figures 1] [--codes FILE] [--screenshot PNG]
// --codes FILE: over the figures' window the page reads each drawn picture's block code back from the
// canvas; FILE gets one line per picture read: its number and when it was drawn (ms since the epoch).
// --restart FILE: the runner restarts the extender when FILE appears and removes it once it serves.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import https from "node:https";
import { launch } from "./engines.mjs";

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, word, i, all) => {
  if (word.startsWith("--")) pairs.push([word.slice(2), all[i + 1]]);
  return pairs;
}, []));

const failures = [];
function check(ok, what) {
  console.log(`${ok ? "ok" : "FAILED"}: ${what}`);
  if (!ok) failures.push(what);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function until(what, predicate, seconds = 20) {
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    if (await predicate()) return true;
    await sleep(100);
  }
  console.log(`timed out waiting for ${what}`);
  return false;
}

function cliLog() {
  return readFileSync(args.log, "utf8");
}

function streamedDisplay() {
  const found = [...cliLog().matchAll(/streamed display: (\d+)x(\d+) at (-?\d+),(-?\d+)/g)].pop();
  return found && { width: +found[1], height: +found[2], x: +found[3], y: +found[4] };
}

// The upgrade as a browser sends it, without a token or code: the answer's status.
function bareUpgradeStatus(url) {
  return new Promise((resolve) => {
    const target = new URL(url);
    const request = https.request({
      host: target.hostname, port: target.port, path: "/socket", rejectUnauthorized: false,
      headers: {
        Connection: "Upgrade", Upgrade: "websocket", "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
      },
    });
    request.on("response", (response) => resolve(response.statusCode));
    request.on("upgrade", () => resolve(101));
    request.on("error", (error) => resolve(`error ${error.message}`));
    request.end();
  });
}

// POST /pair with a code, as the page sends it for a device of its own: the answer's status.
function pairStatus(url, code) {
  return new Promise((resolve) => {
    const target = new URL(url);
    const request = https.request({
      host: target.hostname, port: target.port, method: "POST", rejectUnauthorized: false,
      path: `/pair?code=${code}&device=second-device&name=${encodeURIComponent("Browser on test")}`,
    });
    request.on("response", (response) => { response.resume(); resolve(response.statusCode); });
    request.on("error", (error) => resolve(`error ${error.message}`));
    request.end();
  });
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] : NaN;
}

const engine = args.engine || "chromium";
// The figures at a 1920x1080 picture by default: a screen of 960x540 points at scale 2, as a tablet
// has (--points WxH for another); figures are taken in chromium only.
const points = (args.points || "960x540").split("x").map(Number);
const width = args.figures ? points[0] : 960;
const height = args.figures ? points[1] : 540;
const scale = args.figures ? +(args.scale || 2) : 1;
const session = await launch(engine, { width, height, scale, spki: args.spki });
console.log(`engine: ${session.version}`);

const stats = () => session.evaluate(() => JSON.parse(JSON.stringify(window.orvaneStats, (key, value) =>
  key === "latencies" || key === "stages" ? undefined : value)));
const streamingFrom = async (what, drawnBefore = 0, seconds = 20) => until(what, async () => {
  const now = await stats();
  return now.state === "streaming" && now.drawn > drawnBefore + 5;
}, seconds);
const connections = () => cliLog().split("web viewer connected from").length - 1;

// The pixel at a fraction of the drawn picture, read back from the canvas (the page's worker draws
// on it, and reads it back for the test).
const pixelAt = (fx, fy) => session.evaluate(([fx, fy]) => {
  const area = window.orvaneStats.area;
  const ratio = window.devicePixelRatio || 1;
  return window.orvanePixel(Math.round((area.x + area.width * fx) * ratio), Math.round((area.y + area.height * fy) * ratio));
}, [fx, fy]);
const isRed = (rgb) => rgb[0] > 200 && rgb[1] < 60 && rgb[2] < 60;
const sameShape = (display, text) => {
  const [w, h] = text.split("x").map(Number);
  return display && Math.abs(display.width / display.height - w / h) < 0.01;
};

try {
  await session.goto(args.url);
  const streaming = await streamingFrom("the first pictures");
  const first = await stats();
  check(streaming, `the page decodes and draws the stream (${first.state}: ${first.message || ""}, drawn in the ${first.drawsIn})`);
  if (!streaming) throw new Error("no stream");
  // --only-figures 1 measures without the checks (scripts/browser-figures draws its own source).
  if (!args["only-figures"]) {
    check(!new URL(await session.url()).search.includes("code="), "the code leaves the address bar once used");
    // The used code is replaced at once by a new one (its address and QR code), which pairs the next device.
    const codes = () => [...cliLog().matchAll(/browser viewers: open \S+\?code=(\w+)/g)].map((found) => found[1]);
    await until("a fresh pairing code", () => new Set(codes()).size >= 2, 5);
    const fresh = codes().at(-1);
    check(new Set(codes()).size >= 2 && fresh !== codes()[0], `a new pairing code is shown once the first is used (${codes()})`);
    check(await pairStatus(args.url, fresh) === 200, "the new code pairs another device");
    await until("the next pairing code", () => new Set(codes()).size >= 3, 5);
    check(new Set(codes()).size >= 3, "and is replaced in turn");

    // A pixel of the first (red) bar of the test pattern.
    await sleep(1500);
    const red = await pixelAt(1 / 8, 3 / 16);
    check(isRed(red), `a pixel of the red bar reads red from the canvas (${red})`);

    const display = streamedDisplay();
    // Right of the desktop, in the shape of the browser's screen (its size follows the display options).
    check(display && display.x > 0 && sameShape(display, first.screen),
      `the viewer got a virtual display of its own in its screen's shape (${JSON.stringify(display)}, screen ${first.screen})`);
    const figures = await session.evaluate(() => document.getElementById("stats").textContent);
    check(figures.includes(`streamed ${first.picture}, screen ${first.screen}`),
      `the figures say what is streamed and what the screen has (${figures.replace(/\n/g, " / ")})`);
    const log = cliLog();
    check(/viewers: 1\n\[[^\]]*\]\s+"Browser on [^"]+" id [0-9a-f-]+, \d+x\d+ at scale \d\.00, browser/.test(log),
      "the display server lists the browser viewer");

    // A click at a quarter of the picture's width and half its height lands there on the display.
    const area = first.area;
    await session.click(area.x + area.width / 4, area.y + area.height / 2);
    await sleep(500);
    const pointer = Object.fromEntries(execFileSync("xdotool", ["getmouselocation", "--shell"], { encoding: "utf8" })
      .trim().split("\n").map((line) => line.split("=")));
    const expectX = display.x + display.width / 4;
    const expectY = display.y + display.height / 2;
    check(Math.abs(+pointer.X - expectX) <= 2 && Math.abs(+pointer.Y - expectY) <= 2,
      `the click put the pointer at ${pointer.X},${pointer.Y} (expected ${expectX},${expectY})`);
    check(/input: down at \d+,\d+ pressure 1\.000/.test(cliLog()), "the click arrives as a button press");

    // A pen stroke with pressure and tilt, through the page's pointer handlers.
    const [cx, cy] = [area.x + area.width / 2, area.y + area.height / 2];
    await session.pen([
      { x: cx, y: cy, pressure: 0, tiltX: 30, tiltY: -20 },
      { x: cx, y: cy, pressure: 0.5, tiltX: 30, tiltY: -20 },
      { x: cx + 40, y: cy + 10, pressure: 0.75, tiltX: 30, tiltY: -20 },
      { x: cx + 40, y: cy + 10, pressure: 0, tiltX: 30, tiltY: -20 },
    ]);
    await sleep(700);
    const afterPen = cliLog();
    const tilt = session.penTilt === false ? "tilt \\S+" : "tilt 0\\.333,-0\\.222";
    if (session.penTilt === false) console.log(`note: ${engine} cannot be given a pen's tilt; only its pressure is checked`);
    const penAt = (what, pressure) => new RegExp(`input: ${what} at (\\d+),(\\d+) pen pressure ${pressure} ${tilt}`).exec(afterPen);
    check(penAt("move", "0\\.000"), "pen hover arrives with its tilt");
    const press = penAt("down", "0\\.500");
    check(press, "the pen's press arrives with pressure 0.5 and its tilt");
    // At the middle of the display, where the pen touched the picture.
    check(press && Math.abs(+press[1] - (display.x + display.width / 2)) <= 2 &&
      Math.abs(+press[2] - (display.y + display.height / 2)) <= 2, `the pen touches down at the middle (${press && press.slice(1)})`);
    check(penAt("drag", "0\\.750"), "the pen's stroke arrives with pressure 0.75 and its tilt");
    if (failures.length) console.log(afterPen.split("\n").filter((line) => line.includes("input: ")).slice(-6).join("\n"));

    // Two fingers moving up scroll, and send nothing else (no press, no release).
    if (session.touch) {
      const before = cliLog().length;
      const fingers = (dy) => [{ x: cx - 30, y: cy + dy }, { x: cx + 30, y: cy + dy }];
      await session.touch([[fingers(0)[0]], fingers(0), fingers(-10), fingers(-20), fingers(-40), [fingers(-40)[0]], []]);
      await sleep(700);
      const events = cliLog().slice(before).split("\n").filter((line) => line.includes("input: "))
        .map((line) => line.replace(/.*input: (\w+).*/, "$1"));
      // (Each scroll is placed with a move of the pointer to the fingers' midpoint.)
      check(events.includes("scroll") && events.every((kind) => kind === "scroll" || kind === "move"),
        `a two-finger scroll sends scroll alone, no press or release (${[...new Set(events)]})`);
    }

    // Turned upright: the page says hello again and the display takes the portrait shape.
    await session.resize(height, width);
    const turned = await until("the portrait display", async () => {
      const now = await stats();
      const [w, h] = (now.picture || "0x0").split("x").map(Number);
      return now.state === "streaming" && h > w && sameShape(streamedDisplay(), now.screen);
    });
    check(turned, `turned upright, the display and the picture stand upright (${JSON.stringify(streamedDisplay())}, ` +
      `picture ${(await stats()).picture})`);
    await sleep(1000);
    check(isRed(await pixelAt(1 / 8, 3 / 16)), "the upright picture draws the red bar");

    // The stored token on reload: no code in the address, a new connection, pictures again.
    const before = connections();
    await session.reload();
    check(await streamingFrom("the pictures after the reload") && connections() > before,
      "after a reload the stored token connects again");

    // The extender restarts (same identity and tokens): the page reconnects by itself.
    if (args.restart) {
      const drawn = (await stats()).drawn;
      writeFileSync(args.restart, "restart\n");
      await until("the extender's restart", () => !existsSync(args.restart), 30);
      const reconnected = await until("the pictures after the restart", async () => {
        const now = await stats();
        return now.state === "streaming" && now.drawn > drawn + 5 && cliLog().split("certificate fingerprint").length > 2 &&
          connections() > before + 1;
      }, 40);
      check(reconnected, `the page reconnects after the extender restarts (drawn ${drawn} before)`);
    }

    if (args.screenshot) {
      await sleep(1200);
      await session.screenshot(args.screenshot);
      console.log(`screenshot: ${args.screenshot}`);
    }

    // Without its token, the page says it is not paired and the bare upgrade is refused.
    await session.evaluate(() => window.localStorage.removeItem("orvane.token"));
    await session.reload();
    await until("the refusal", async () => (await stats()).state === "refused", 10);
    const shown = await session.evaluate(() => document.getElementById("message-text").textContent);
    check(/not paired/.test(shown), `a browser without a token is told it is not paired ("${shown}")`);
    check(await bareUpgradeStatus(args.url) === 403, "an upgrade without code or token gets 403");
    check(/web viewer upgrade refused from \S+: no valid pairing code or device token/.test(cliLog()),
      "the refused upgrade is logged");
  }

  if (args.figures) {
    await sleep(+(args.warmup || 0) * 1000);
    console.log(`figures: measuring for ${args.figures} s`);
    await session.evaluate((codes) => { window.orvaneStats.latencies = []; window.orvaneFrom = window.orvaneStats.drawn;
      window.orvaneStats.codes = [];
      window.orvaneReadCodes(codes);
      window.orvaneStats.stages = { waiting: [], decoding: [], drawing: [] };
      window.orvaneReceivedFrom = window.orvaneStats.frames;
      window.orvaneDroppedFrom = window.orvaneStats.dropped; }, Boolean(args.codes));
    const started = Date.now();
    await sleep(+args.figures * 1000);
    const figures = await session.evaluate(() => ({
      drawn: window.orvaneStats.drawn - window.orvaneFrom, latencies: window.orvaneStats.latencies,
      received: window.orvaneStats.frames - window.orvaneReceivedFrom,
      dropped: window.orvaneStats.dropped - window.orvaneDroppedFrom,
      stream: window.orvaneStats.picture, stages: window.orvaneStats.stages, codes: window.orvaneStats.codes,
    }));
    const seconds = (Date.now() - started) / 1000;
    const rtt = await session.evaluate(() => window.orvaneStats.rttMillis);
    console.log(`figures: ${figures.stream} picture, ${(figures.drawn / seconds).toFixed(1)} frames/s drawn ` +
      `(${(figures.received / seconds).toFixed(1)} received, ${(figures.dropped / seconds).toFixed(1)} dropped), ` +
      `arrival to drawn p50 ${percentile(figures.latencies, 0.5).toFixed(2)} ms, ` +
      `p99 ${percentile(figures.latencies, 0.99).toFixed(2)} ms over ${figures.latencies.length} frames, ` +
      `round trip ${rtt === null ? "?" : rtt.toFixed(1)} ms`);
    // Where each picture's time went in the page: waiting for the decoder, decoding, drawing.
    console.log(`figures: stages ${Object.entries(figures.stages).map(([stage, times]) =>
      `${stage} p50 ${percentile(times, 0.5).toFixed(2)} p99 ${percentile(times, 0.99).toFixed(2)}`).join(", ")} ms`);
    if (args.codes) {
      const read = figures.codes.filter(([number]) => number !== null);
      writeFileSync(args.codes, read.map(([number, at]) => `${number} ${at.toFixed(3)}\n`).join(""));
      console.log(`figures: block codes read from ${read.length} of ${figures.codes.length} pictures drawn`);
    }
  }
  if (args.screenshot && args["only-figures"]) {
    await session.screenshot(args.screenshot);
  }
} catch (error) {
  check(false, `the run went on (${error.message})`);
} finally {
  await session.close();
}

if (failures.length) {
  console.log(`${failures.length} check(s) failed`);
  process.exit(1);
}
console.log("all checks passed");
