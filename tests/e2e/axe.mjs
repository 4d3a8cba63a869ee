// axe-core in the board page, for the accessibility checks of several test files.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// The serious and critical findings of axe-core, and any content left outside the landmarks.
export async function axeFindings(page) {
  // The page's policy admits only its own script (by nonce), so a <script> tag carrying axe would be
  // refused. page.evaluate runs the source through the devtools protocol, which the policy does not
  // govern.
  await page.evaluate(AXE_SOURCE);
  const run = page.evaluate(() =>
    window.axe
      .run(document, {
        runOnly: {
          type: 'tag',
          values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'],
        },
        resultTypes: ['violations'],
      })
      .then((r) =>
        r.violations.map((v) => ({
          id: v.id,
          impact: v.impact,
          nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary}`),
        })),
      ),
  );
  // axe waits on timers here and there; the page's clock is the paused fake one.
  let done = false;
  run
    .finally(() => {
      done = true;
    })
    .catch(() => {});
  while (!done) await page.clock.runFor(50);
  const violations = await run;
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical' || v.id === 'region');
}
