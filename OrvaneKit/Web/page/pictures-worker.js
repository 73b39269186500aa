// The page's worker: decodes and draws the stream's pictures on the OffscreenCanvas the page hands
// over first ({ type: "canvas", canvas }), away from the page's main thread (pictures.js).
import { pictures } from "./pictures.js";

let receive = null;
self.onmessage = (event) => {
  if (event.data.type === "canvas") {
    receive = pictures(event.data.canvas, (message) => self.postMessage(message));
  } else if (receive) {
    receive(event.data);
  }
};
