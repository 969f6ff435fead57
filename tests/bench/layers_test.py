"""The runner's rule of imports: each folder of bench/runner/ is a layer,
and a module imports only from its own layer, the layers below it and the
package's foundation (its top-level modules, which import no layer).
Nothing but run.py imports the commands, and comparing two files loads
nothing that starts processes."""

import ast
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "..", "bench")
RUNNER = os.path.join(BENCH, "runner")
FIXTURES = os.path.join(HERE, "fixtures")

# Each layer, and the layers it may import beside its own and the
# foundation's.
MAY_IMPORT = {
    "foundation": set(),
    "readings": set(),
    "scenarios": {"readings"},
    "results": {"readings", "scenarios"},
    "storage": {"readings", "scenarios", "results"},
    "verdict": {"readings", "scenarios", "results"},
    "measure": {"readings", "scenarios", "results"},
    "present": {"readings", "scenarios", "results", "verdict", "storage"},
    "commands": {"readings", "scenarios", "results", "verdict", "storage",
                 "measure", "present"},
}


def layer(module):
    """The layer of a module of the package, by its dotted name."""
    parts = module.split(".")
    return parts[1] if len(parts) > 2 or (
        len(parts) == 2 and parts[1] in MAY_IMPORT) else "foundation"


def imports(path):
    """The modules of the package that the file imports, anywhere in it."""
    found = set()
    for node in ast.walk(ast.parse(open(path).read(), path)):
        if isinstance(node, ast.Import):
            found.update(a.name for a in node.names)
        elif isinstance(node, ast.ImportFrom) and node.module:
            if node.module == "runner":
                found.update(f"runner.{a.name}" for a in node.names)
            else:
                found.add(node.module)
    return {name for name in found if name.split(".")[0] == "runner"}


def modules():
    """{dotted name: path} of every module of the package."""
    found = {}
    for root, _, files in os.walk(RUNNER):
        for name in files:
            if name.endswith(".py"):
                path = os.path.join(root, name)
                dotted = os.path.relpath(path[:-3], BENCH).replace(os.sep, ".")
                found[dotted.removesuffix(".__init__")] = path
    return found


class LayersTest(unittest.TestCase):
    def test_every_folder_is_a_layer_of_the_rule(self):
        folders = {name for name in os.listdir(RUNNER)
                   if os.path.isdir(os.path.join(RUNNER, name))
                   and name != "__pycache__"}
        self.assertEqual(folders, set(MAY_IMPORT) - {"foundation"})

    def test_each_module_imports_its_layer_and_those_below(self):
        broken = []
        for module, path in sorted(modules().items()):
            here = layer(module)
            for name in sorted(imports(path)):
                there = layer(name)
                if there not in MAY_IMPORT[here] | {here, "foundation"}:
                    broken.append(f"{module} ({here}) imports {name} "
                                  f"({there})")
        self.assertEqual(broken, [])

    def test_the_foundation_imports_no_layer(self):
        for module, path in modules().items():
            if layer(module) == "foundation":
                with self.subTest(module=module):
                    self.assertEqual(
                        {layer(n) for n in imports(path)} - {"foundation"},
                        set())

    def test_the_rule_finds_a_layer_imported_from_below(self):
        # The check itself: a verdict that imports the measuring is caught.
        self.assertNotIn("measure", MAY_IMPORT[layer("runner.verdict.x")])
        self.assertEqual(layer("runner.measure.runs"), "measure")
        self.assertEqual(layer("runner.stats"), "foundation")
        self.assertEqual(layer("runner.scenarios"), "scenarios")

    def test_nothing_but_the_commands_imports_a_command(self):
        for module, path in modules().items():
            if layer(module) != "commands":
                with self.subTest(module=module):
                    self.assertFalse({n for n in imports(path)
                                      if layer(n) == "commands"})

    def test_comparing_two_files_loads_nothing_that_starts_processes(self):
        script = (
            "import contextlib, io, sys\n"
            f"sys.path.insert(0, {BENCH!r})\n"
            "import run\n"
            "with contextlib.redirect_stdout(io.StringIO()):\n"
            f"    status = run.main(['compare', {FIXTURES!r} + '/run1.json',"
            f" {FIXTURES!r} + '/run2.json'])\n"
            "print(status, sorted(m for m in sys.modules if m.startswith("
            "'runner.measure')))\n")
        done = subprocess.run([sys.executable, "-c", script],
                              capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, QUORVEL_HISTORY=os.devnull))
        self.assertEqual(done.stdout, "0 []\n", done.stderr)


if __name__ == "__main__":
    unittest.main()
