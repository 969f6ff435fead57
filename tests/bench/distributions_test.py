"""The runner's distributions against scipy's and statsmodels', across
their range: Student's t quantile (fractional degrees of freedom too), the
two-sided p, Snedecor's F upper tail, Benjamini and Hochberg's adjusted
p's and the noncentral t's power.  They run in a Python that has both
(this one, or Debian's /usr/bin/python3 with python3-scipy and
python3-statsmodels); where none has them, the test says so and skips."""

import json
import os
import subprocess
import sys
import unittest

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                     "bench")
NEEDED = "import scipy.stats, statsmodels.stats.multitest"

# Run in the Python that has scipy: the largest relative error of each.
CHILD = f"""
import json, math, random, sys
sys.path.insert(0, {BENCH!r})
import scipy.stats as st
from statsmodels.stats.multitest import multipletests
from runner import stats

DFS = (1, 1.5, 2.3, 4, 7.7, 30, 1000)
def rel(a, b):
    return abs(a - b) / abs(b) if b else abs(a)
found = {{}}
found["t_quantile"] = max(
    rel(stats.t_quantile(p, df), st.t.ppf(p, df))
    for p in (0.55, 0.9, 0.975, 0.995, 0.9995, 0.999995) for df in DFS)
found["p_value"] = max(
    rel(stats.p_value(t, 1.0, df), 2 * st.t.sf(t, df))
    for t in (0.1, 1, 2, 5, 20, 100) for df in DFS)
found["f_above"] = max(
    rel(stats.f_above(f, a, b), st.f.sf(f, a, b))
    for f in (0.1, 1, 3, 10, 100, 1000)
    for a, b in ((1, 1), (2, 5.5), (4, 20), (10, 100), (3.3, 7.1)))
draw = random.Random(1)
worst = 0.0
for n in (1, 2, 5, 24, 100):
    for _ in range(20):
        ps = [draw.random() ** draw.choice((1, 3, 8)) for _ in range(n)]
        ours = stats.adjusted(ps)
        theirs = multipletests(ps, method="fdr_bh")[1]
        worst = max(worst, max(abs(a - b) for a, b in zip(ours, theirs)))
found["adjusted"] = worst
found["noncentrality"] = max(
    abs(st.nct.sf(c, df, d) + st.nct.cdf(-c, df, d) - power)
    for df in (1.5, 2, 4, 8, 30, 200) for confidence in (0.95, 0.99)
    for power in (0.5, 0.8, 0.95)
    for c in [st.t.ppf((1 + confidence) / 2, df)]
    for d in [stats.noncentrality(power, confidence, df)])
print(json.dumps(found))
"""


def python_with_scipy():
    for python in (sys.executable, "/usr/bin/python3"):
        if os.access(python, os.X_OK) and subprocess.run(
                [python, "-c", NEEDED], capture_output=True).returncode == 0:
            return python
    return None


class AgainstScipyTest(unittest.TestCase):
    def test_each_distribution_across_its_range(self):
        python = python_with_scipy()
        if python is None:
            self.skipTest("no Python here has scipy and statsmodels "
                          "(apt-get install python3-scipy "
                          "python3-statsmodels)")
        done = subprocess.run([python, "-c", CHILD], capture_output=True,
                              text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        found = json.loads(done.stdout)
        limits = {"t_quantile": 1e-8, "p_value": 1e-7, "f_above": 1e-7,
                  "adjusted": 1e-12, "noncentrality": 2e-3}
        for name, limit in limits.items():
            with self.subTest(name=name):
                self.assertLess(found[name], limit, found)


if __name__ == "__main__":
    unittest.main()
