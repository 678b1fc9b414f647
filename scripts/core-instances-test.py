#!/usr/bin/env python3
"""Cases of scripts/core-instances.py over small trees written for each."""

import importlib.util
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("core_instances", os.path.join(HERE, "core-instances.py"))
core_instances = importlib.util.module_from_spec(spec)
spec.loader.exec_module(core_instances)

# The check is run with one exception of the tests' own: the real list is empty.
EXEMPT = "Vindle_Proxy/app/app_main.cc"
EXEMPT_CALL = {EXEMPT: "auto& s = storage::AppGroupStore::shared();\n"}

# (name, files written under the root, the problems' beginnings in order)
CASES = [
    ("the record's own folder may reach them",
     {"Vindle_Proxy/core_services/core_services.cc": "return storage::AppGroupStore::shared();\n", **EXEMPT_CALL}, []),
    ("a verb that reaches one", {"Vindle_Proxy/cli/a_verbs.cc": "int f() {\n  storage::FileLogger::shared().flush();\n}\n",
                                 **EXEMPT_CALL},
     ["Vindle_Proxy/cli/a_verbs.cc:2: storage::FileLogger::shared().flush();"]),
    ("spaces inside the call", {"Vindle_Proxy/vpn/b.cc": "X :: shared ( ).go();\n", **EXEMPT_CALL},
     ["Vindle_Proxy/vpn/b.cc:1:"]),
    ("a new instance declared", {"Vindle_Proxy/vpn/c.h": "class C {\n  static C& shared();\n};\n", **EXEMPT_CALL},
     ["Vindle_Proxy/vpn/c.h:2: static C& shared();"]),
    ("a header's inline call in a test", {"Vindle_Proxy/app/tests/d_test.cc": "TEST(D, E) { F::shared(); }\n",
                                          **EXEMPT_CALL},
     ["Vindle_Proxy/app/tests/d_test.cc:1:"]),
    ("a helper of its own named shared is no instance",
     {"Vindle_Proxy/tests/e_test.cc": "fs::path shared() const { return root_; }\nauto p = shared() / \"x\";\n",
      **EXEMPT_CALL}, []),
    ("files that are not sources are not read", {"Vindle_Proxy/app/notes.txt": "Foo::shared()\n", **EXEMPT_CALL}, []),
    ("an exception that reaches none any more", {EXEMPT: "int main() { return run(processCoreServices()); }\n"},
     [EXEMPT + ": reaches no process-wide instance any more"]),
    ("an exception whose file is gone", {"Vindle_Proxy/cli/main.cc": "int main() {}\n"},
     [EXEMPT + ": reaches no process-wide instance any more"]),
]


class CoreInstancesTest(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for rel, text in files.items():
                    path = os.path.join(root, rel)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(text)
                problems = core_instances.check(root, {EXEMPT: "a composition root still reaching them"})
                self.assertEqual(len(problems), len(expected), problems)
                for problem, start in zip(problems, expected):
                    self.assertTrue(problem.startswith(start), (problem, start))


if __name__ == "__main__":
    sys.exit(unittest.main())
