// The page's handling of refusals (OrvaneKit/Web/page/refusal.js) as the endpoint answers them. Run by
// ctest: node --test tests/page/refusal.test.mjs
import assert from "node:assert/strict";
import test from "node:test";

import { refusalAction } from "../../OrvaneKit/Web/page/refusal.js";

test("each refusal keeps its reason and its words, and only a throttle retries", () => {
  const cases = [
    [403, { error: "wrong", reason: "wrongCode" }, "refused", "wrongCode", 0],
    [403, { error: "expired", reason: "expiredCode" }, "refused", "expiredCode", 0],
    [403, { error: "unknown", reason: "unknownToken" }, "refused", "unknownToken", 0],
    [403, { error: "bare", reason: "notPaired" }, "refused", "notPaired", 0],
    [429, { error: "wait", reason: "throttled", retryAfter: 42 }, "throttled", "throttled", 42000],
    [429, { error: "wait", reason: "throttled", retryAfter: 0.2 }, "throttled", "throttled", 1000],
  ];
  for (const [status, body, state, reason, retryMillis] of cases) {
    assert.deepEqual(refusalAction(status, body), { state, reason, text: body.error, retryMillis },
      JSON.stringify(body));
  }
});

test("an answer without a body still says something and never retries at once", () => {
  assert.deepEqual(refusalAction(403, {}).state, "refused");
  assert.match(refusalAction(403, {}).text, /not paired/);
  assert.equal(refusalAction(429, {}).retryMillis, 60000);
  assert.equal(refusalAction(429, { reason: "throttled", retryAfter: "soon" }).retryMillis, 60000);
});
