// Drives the system's chromium against a running `orvane-extender-cli extend --web`: pairs with the
// code, checks the decoded picture, a click, a pen stroke, the viewer list and a refused upgrade, and
// optionally measures the page's figures and takes a screenshot.
//
// node browser-viewer.mjs --url URL --spki HASH --log CLI_LOG [--figures SECONDS [--points WxH] [--scale S]]
//   [--warmup SECONDS] [--only-figures 1] [--screenshot PNG]
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import https from "node:https";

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

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}

const launchArgs = [`--ignore-certificate-errors-spki-list=${args.spki}`, "--enable-features=WebCodecs"];
// The sandbox needs an unprivileged user; as root chromium refuses to start with it.
if (process.getuid && process.getuid() === 0) launchArgs.push("--no-sandbox");
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: launchArgs });

try {
  // The figures at a 1920x1080 picture by default: a screen of 960x540 points at scale 2, as a
  // tablet has (--points WxH for another).
  const points = (args.points || "960x540").split("x").map(Number);
  const width = args.figures ? points[0] : 1280;
  const height = args.figures ? points[1] : 720;
  const scale = args.figures ? +(args.scale || 2) : 1;
  const context = await browser.newContext({ viewport: { width, height }, screen: { width, height }, deviceScaleFactor: scale });
  const page = await context.newPage();
  page.on("console", (message) => console.log(`page: ${message.text()}`));
  await page.goto(args.url);

  const streaming = await until("the first pictures",
    () => page.evaluate(() => window.orvaneStats.state === "streaming" && window.orvaneStats.drawn > 5));
  check(streaming, "the page decodes and draws the stream");
  // --only-figures 1 measures without the checks (scripts/browser-figures draws its own source).
  if (!args["only-figures"]) {
    check(!new URL(page.url()).search.includes("code="), "the code leaves the address bar once used");

    // A pixel of the first (red) bar, read back from the canvas.
    await sleep(1500);
    const pixel = await page.evaluate(() => {
      const canvas = document.getElementById("picture");
      const context = canvas.getContext("2d");
      const stats = window.orvaneStats;
      const rect = { x: 0, y: 0, w: canvas.width, h: canvas.height };
      const scale = Math.min(rect.w / 16, rect.h / 9);  // a 16:9 display fits the 16:9 viewport whole
      const x = Math.round((canvas.width - 16 * scale) / 2 + 16 * scale / 8);
      const y = Math.round((canvas.height - 9 * scale) / 2 + 9 * scale * 3 / 16);
      return { rgb: [...context.getImageData(x, y, 1, 1).data.slice(0, 3)], drawn: stats.drawn };
    });
    check(pixel.rgb[0] > 200 && pixel.rgb[1] < 60 && pixel.rgb[2] < 60,
      `a pixel of the red bar reads red from the canvas (${pixel.rgb})`);

    const display = streamedDisplay();
    // Right of the desktop, in the shape of the browser's screen (its size follows the display options).
    check(display && display.x > 0 && Math.abs(display.width / display.height - width / height) < 0.01,
      `the viewer got a virtual display of its own in its screen's shape (${JSON.stringify(display)})`);
    const log = cliLog();
    check(/viewers: 1\n\[[^\]]*\]\s+"Browser on [^"]+" id [0-9a-f-]+, \d+x\d+ at scale \d\.00, browser/.test(log),
      "the display server lists the browser viewer");

    // A click at a quarter of the width and half the height lands there on the virtual display.
    await page.mouse.click(width / 4, height / 2);
    await sleep(500);
    const pointer = Object.fromEntries(execFileSync("xdotool", ["getmouselocation", "--shell"], { encoding: "utf8" })
      .trim().split("\n").map((line) => line.split("=")));
    const expectX = display.x + display.width / 4;
    const expectY = display.y + display.height / 2;
    check(Math.abs(+pointer.X - expectX) <= 2 && Math.abs(+pointer.Y - expectY) <= 2,
      `the click put the pointer at ${pointer.X},${pointer.Y} (expected ${expectX},${expectY})`);
    check(/input: down at \d+,\d+ pressure 1\.000/.test(cliLog()), "the click arrives as a button press");

    // A pen stroke with pressure and tilt, through the page's pointer handlers.
    const cdp = await context.newCDPSession(page);
    const pen = (type, x, y, extra = {}) => cdp.send("Input.dispatchMouseEvent", {
      type, x, y, pointerType: "pen", button: type === "mouseMoved" ? "none" : "left", buttons: extra.buttons ?? 0,
      clickCount: 1, force: extra.force ?? 0, tiltX: 30, tiltY: -20,
    });
    await pen("mouseMoved", width / 2, height / 2);
    await pen("mousePressed", width / 2, height / 2, { force: 0.5, buttons: 1 });
    await pen("mouseMoved", width / 2 + 40, height / 2 + 10, { force: 0.75, buttons: 1 });
    await pen("mouseReleased", width / 2 + 40, height / 2 + 10);
    await sleep(700);
    const afterPen = cliLog();
    check(/input: move at \d+,\d+ pen pressure 0\.000 tilt 0\.333,-0\.222/.test(afterPen), "pen hover arrives with its tilt");
    check(/input: down at \d+,\d+ pen pressure 0\.500 tilt 0\.333,-0\.222/.test(afterPen),
      "the pen's press arrives with pressure 0.5 and its tilt");
    check(/input: drag at \d+,\d+ pen pressure 0\.750 tilt 0\.333,-0\.222/.test(afterPen),
      "the pen's stroke arrives with pressure 0.75 and its tilt");

    // A second browser, without a code: the page says so and the bare upgrade is refused.
    const stranger = await browser.newContext({ viewport: { width: 800, height: 600 } });
    const strangerPage = await stranger.newPage();
    await strangerPage.goto(new URL("/", args.url).href);
    await until("the refusal", () => strangerPage.evaluate(() => window.orvaneStats.state === "refused"), 10);
    const shown = await strangerPage.textContent("#message-text");
    check(/not paired/.test(shown), `a browser without a code is told it is not paired ("${shown}")`);
    check(await bareUpgradeStatus(args.url) === 403, "an upgrade without code or token gets 403");
    check(/web viewer upgrade refused from \S+: no valid pairing code or device token/.test(cliLog()),
      "the refused upgrade is logged");
    await stranger.close();
  }

  if (args.figures) {
    await sleep(+(args.warmup || 0) * 1000);
    console.log(`figures: measuring for ${args.figures} s`);
    await page.evaluate(() => { window.orvaneStats.latencies = []; window.orvaneFrom = window.orvaneStats.drawn;
      window.orvaneReceivedFrom = window.orvaneStats.frames;
      window.orvaneDroppedFrom = window.orvaneStats.dropped; });
    const started = Date.now();
    await sleep(+args.figures * 1000);
    const figures = await page.evaluate(() => ({
      drawn: window.orvaneStats.drawn - window.orvaneFrom, latencies: window.orvaneStats.latencies,
      received: window.orvaneStats.frames - window.orvaneReceivedFrom,
      dropped: window.orvaneStats.dropped - window.orvaneDroppedFrom,
      stream: window.orvaneStats.picture,
    }));
    const seconds = (Date.now() - started) / 1000;
    const rtt = await page.evaluate(() => window.orvaneStats.rttMillis);
    console.log(`figures: ${figures.stream} picture, ${(figures.drawn / seconds).toFixed(1)} frames/s drawn ` +
      `(${(figures.received / seconds).toFixed(1)} received, ${(figures.dropped / seconds).toFixed(1)} dropped), ` +
      `arrival to drawn p50 ${percentile(figures.latencies, 0.5).toFixed(2)} ms, ` +
      `p99 ${percentile(figures.latencies, 0.99).toFixed(2)} ms over ${figures.latencies.length} frames, ` +
      `round trip ${rtt === null ? "?" : rtt.toFixed(1)} ms`);
  }
  if (args.screenshot) {
    await page.mouse.move(width - 20, height - 20);
    await sleep(1200);
    await page.screenshot({ path: args.screenshot });
  }
} finally {
  await browser.close();
}

if (failures.length) {
  console.log(`${failures.length} check(s) failed`);
  process.exit(1);
}
console.log("all checks passed");
