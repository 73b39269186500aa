// The three browser engines Debian has, behind one small interface for browser-viewer.mjs: Chromium
// through playwright-core, Firefox ESR through its WebDriver BiDi (puppeteer-core) and WebKitGTK's
// MiniBrowser through WebKitWebDriver (selenium-webdriver). None downloads a browser.
//
// launch(engine, { width, height, scale, spki }) gives a session with goto, reload, url, evaluate(fn,
// arg), click(x, y), pen(points), resize(width, height), screenshot(path), version and close, and
// penTilt false where the pen's tilt cannot be given; coordinates are CSS pixels of the viewport, a
// pen point is { x, y, pressure, tiltX, tiltY } (pressure 0: hover).
import { existsSync } from "node:fs";
import { writeFile } from "node:fs/promises";

export const engines = {
  chromium: { binary: "/usr/bin/chromium", module: "playwright-core" },
  firefox: { binary: "/usr/bin/firefox-esr", module: "puppeteer-core" },
  webkit: {
    binary: "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser", driver: "/usr/bin/WebKitWebDriver",
    module: "selenium-webdriver",
  },
};

// What an engine needs that is missing here, or "" when it can run.
export function missing(engine, modulesFolder) {
  const wanted = engines[engine];
  if (!wanted) return `no engine "${engine}"`;
  for (const file of [wanted.binary, wanted.driver].filter(Boolean)) {
    if (!existsSync(file)) return `${file} is not installed`;
  }
  if (!existsSync(`${modulesFolder}/${wanted.module}`)) return `npm's ${wanted.module} is not installed`;
  return "";
}

// A pen's pointer events dispatched in the page, for an engine whose WebDriver has no pen.
function penEvents(points) {
  const canvas = document.getElementById("picture");
  let down = false;
  for (const { x, y, pressure, tiltX, tiltY } of points) {
    const type = pressure > 0 ? (down ? "pointermove" : "pointerdown") : (down ? "pointerup" : "pointermove");
    down = pressure > 0;

    canvas.dispatchEvent(new PointerEvent(type, {
      bubbles: true, cancelable: true, pointerId: 2, pointerType: "pen", isPrimary: true, clientX: x, clientY: y,
      pressure, tiltX, tiltY, button: type === "pointermove" ? -1 : 0, buttons: down ? 1 : 0,
    }));
  }
}

async function chromium({ width, height, scale, spki }) {
  const { chromium: launcher } = await import("playwright-core");
  const args = [`--ignore-certificate-errors-spki-list=${spki}`, "--enable-features=WebCodecs"];
  // The sandbox needs an unprivileged user; as root chromium refuses to start with it.
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await launcher.launch({ executablePath: engines.chromium.binary, headless: true, args });
  const context = await browser.newContext({ viewport: { width, height }, screen: { width, height }, deviceScaleFactor: scale });
  const page = await context.newPage();
  page.on("console", (message) => console.log(`page: ${message.text()}`));
  const cdp = await context.newCDPSession(page);
  return {
    version: `Chromium ${browser.version()}`,
    goto: (url) => page.goto(url),
    reload: () => page.reload(),
    url: () => page.url(),
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    click: (x, y) => page.mouse.click(x, y),
    async pen(points) {
      let down = false;
      for (const { x, y, pressure, tiltX, tiltY } of points) {
        const type = pressure > 0 ? (down ? "mouseMoved" : "mousePressed") : (down ? "mouseReleased" : "mouseMoved");
        if (type === "mousePressed") {
          // A press arrives where the pen already hovers, as with a real pen.
          await cdp.send("Input.dispatchMouseEvent", { type: "mouseMoved", x, y, pointerType: "pen", tiltX, tiltY });
        }
        down = pressure > 0;
        await cdp.send("Input.dispatchMouseEvent", {
          type, x, y, pointerType: "pen", button: type === "mouseMoved" ? "none" : "left",
          buttons: down ? 1 : 0, clickCount: 1, force: pressure, tiltX, tiltY,
        });
      }
    },
    // Fingers: each step is the list of touch points ({ x, y }) down at that moment.
    async touch(steps) {
      let previous = 0;
      for (const points of steps) {
        const type = points.length === 0 ? "touchEnd" : points.length > previous ? "touchStart" : "touchMove";
        await cdp.send("Input.dispatchTouchEvent", { type, touchPoints: points.map((p, id) => ({ ...p, id })) });
        previous = points.length;
        await new Promise((resolve) => setTimeout(resolve, 16));
      }
    },
    resize: (w, h) => page.setViewportSize({ width: w, height: h }),
    screenshot: (path) => page.screenshot({ path }),
    close: () => browser.close(),
  };
}

async function firefox({ width, height }) {
  const { default: puppeteer } = await import("puppeteer-core");
  const browser = await puppeteer.launch({
    browser: "firefox", protocol: "webDriverBiDi", executablePath: engines.firefox.binary,
    headless: true, acceptInsecureCerts: true, defaultViewport: { width, height },
    extraPrefsFirefox: { "dom.webcodecs.enabled": true },
    // Headless, its screen is the one these give (1366x768 without them), as the page tells the computer.
    env: { ...process.env, MOZ_HEADLESS_WIDTH: String(width), MOZ_HEADLESS_HEIGHT: String(height) },
  });
  const page = (await browser.pages())[0] || await browser.newPage();
  page.on("console", (message) => console.log(`page: ${message.text()}`));
  return {
    version: (await browser.version()).replace(/^firefox\//i, "Firefox ESR "),
    goto: (url) => page.goto(url),
    reload: () => page.reload(),
    url: () => page.url(),
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    click: (x, y) => page.mouse.click(x, y),
    // Firefox's WebDriver has no pen ("Unimplemented pointerMove for pointerType pen"): the page's
    // handlers get the pen's pointer events from the page itself.
    pen: (points) => page.evaluate(penEvents, points),
    resize: (w, h) => page.setViewport({ width: w, height: h }),
    screenshot: (path) => page.screenshot({ path }),
    close: () => browser.close(),
  };
}

async function webkit({ width, height }) {
  const { Builder } = await import("selenium-webdriver");
  const { Origin } = await import("selenium-webdriver/lib/input.js");
  const { spawn } = await import("node:child_process");
  const { createServer } = await import("node:net");
  // WebKitWebDriver on a free port of loopback, started and ended here (selenium has no service for it).
  const port = await new Promise((resolve) => {
    const probe = createServer().listen(0, "127.0.0.1", () => { const { port: p } = probe.address(); probe.close(() => resolve(p)); });
  });
  const service = spawn(engines.webkit.driver, [`--port=${port}`], { stdio: ["ignore", "ignore", "inherit"] });
  let driver;
  for (let i = 0; i < 50 && !driver; i++) {
    try {
      driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities({
        browserName: "MiniBrowser", acceptInsecureCerts: true,
        "webkitgtk:browserOptions": { binary: engines.webkit.binary, args: ["--automation"] },
      }).build();
    } catch (error) {
      if (i === 49) { service.kill(); throw error; }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  // The window's outer size is what WebDriver sets: grow it until the viewport has the size asked.
  async function resize(w, h) {
    for (let i = 0; i < 3; i++) {
      const rect = await driver.manage().window().getRect();
      const inner = await driver.executeScript("return [window.innerWidth, window.innerHeight]");
      if (inner[0] === w && inner[1] === h) return;
      await driver.manage().window().setRect({ width: rect.width + w - inner[0], height: rect.height + h - inner[1] });
    }
  }
  const version = (await driver.getCapabilities()).get("browserVersion");
  return {
    version: `WebKitGTK ${version}`,
    goto: async (url) => { await driver.get(url); await resize(width, height); },
    reload: () => driver.navigate().refresh(),
    url: () => driver.getCurrentUrl(),
    evaluate: (fn, arg) => driver.executeScript(`return (${fn})(arguments[0])`, arg),
    click: (x, y) => driver.actions({ async: true }).move({ x: Math.round(x), y: Math.round(y), origin: Origin.VIEWPORT })
      .click().perform(),
    // WebKitWebDriver's pen actions reach the page as a mouse: the pen's events come from the page,
    // and WebKitGTK's PointerEvent constructor drops the tilt (its tiltX and tiltY read 0).
    pen: (points) => driver.executeScript(`(${penEvents})(arguments[0])`, points),
    penTilt: false,
    resize,
    screenshot: async (path) => writeFile(path, Buffer.from(await driver.takeScreenshot(), "base64")),
    close: async () => { await driver.quit().catch(() => {}); service.kill(); },
  };
}

export async function launch(engine, options) {
  return { chromium, firefox, webkit }[engine](options);
}
