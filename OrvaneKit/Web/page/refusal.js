// What the page does with the computer's refusal of a pairing code or a device token (the answer of
// POST /pair or GET /check): the state the tests read, the words shown and, for an address that is
// waiting out the throttle of guesses, when to try again by itself. An ES module: viewer.js loads it
// in the browser and its test under node.

const NOT_PAIRED = "This browser is not paired. Open the address the computer shows.";

// `status` is the HTTP status, `body` the answer's JSON ({ error, reason, retryAfter }) or {}.
// Gives { state, reason, text, retryMillis } (retryMillis 0: the page waits for the person).
export function refusalAction(status, body) {
  const reason = (body && body.reason) || (status === 429 ? "throttled" : "notPaired");
  const text = (body && body.error) || NOT_PAIRED;
  if (reason === "throttled") {
    // A minute when the computer did not say; at least a second, so that a retry never spins.
    const seconds = Number(body && body.retryAfter);
    const wait = Number.isFinite(seconds) && seconds > 0 ? Math.max(1, Math.ceil(seconds)) : 60;
    return { state: "throttled", reason, text, retryMillis: wait * 1000 };
  }
  return { state: "refused", reason, text, retryMillis: 0 };
}
