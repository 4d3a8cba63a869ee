// Random timings that can be replayed: every test that draws them takes a generator from here.
// The seed is ZELVO_TEST_SEED when set, else a fresh one; either way it is printed as a TAP
// comment at the test's start and again in the message of its failure, so that a failing run
// can be repeated with the same draws.
import { randomInt } from 'node:crypto';

// mulberry32: small, fast and plenty for spreading kills and pauses over a few milliseconds.
function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function testSeed() {
  const given = process.env.ZELVO_TEST_SEED;
  if (given !== undefined && given !== '') {
    const seed = Number(given);
    if (!Number.isInteger(seed) || seed < 0 || seed >= 2 ** 32) {
      throw new Error(`ZELVO_TEST_SEED must be an integer from 0 to 2^32-1, not ${given}`);
    }
    return seed;
  }
  return randomInt(2 ** 32);
}

// A generator of numbers in [0, 1) for the test `t`, seeded as above. Its `seed` is the number
// to set in ZELVO_TEST_SEED to replay the test; `replay` is the text for failure messages.
export function seededRandom(t) {
  const seed = testSeed();
  t.diagnostic(`ZELVO_TEST_SEED=${seed}`);
  const random = mulberry32(seed);
  random.seed = seed;
  random.replay = `(replay with ZELVO_TEST_SEED=${seed})`;
  return random;
}
