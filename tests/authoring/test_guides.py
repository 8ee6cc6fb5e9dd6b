"""The guides' examples are the files the tests use, and the guides' links lead somewhere."""
import os
import re
import sys
import unittest

from authoring import SOURCE

sys.path.insert(0, os.path.join(SOURCE, "scripts"))
import doc_examples  # noqa: E402


class Guides(unittest.TestCase):
    def test_every_example_block_equals_its_source(self):
        # A block that differs is named with its line; `python3 scripts/doc_examples.py --write`
        # takes it from its source again.
        self.assertEqual([], doc_examples.check_or_write(write=False))

    def test_an_unmarked_block_or_a_changed_source_is_caught(self):
        path = os.path.join(SOURCE, "docs", "qarn-guide-check.md")
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write("<!-- example: examples/sample-bbs/zodo_BBS.ini -->\n```\n[BASIC]\n```\n\n```\nfree text\n```\n")
            saved = doc_examples.GUIDES
            doc_examples.GUIDES = ["docs/qarn-guide-check.md"]
            try:
                problems = doc_examples.check_or_write(write=False)
            finally:
                doc_examples.GUIDES = saved
            self.assertEqual(2, len(problems), problems)
            self.assertIn("differs from examples/sample-bbs/zodo_BBS.ini", problems[0])
            self.assertIn("a block without a source", problems[1])
        finally:
            os.remove(path)

    def test_relative_links_lead_to_files(self):
        for guide in doc_examples.GUIDES + ["README.md"]:
            full = os.path.join(SOURCE, guide)
            if not os.path.exists(full):
                continue
            with open(full, encoding="utf-8") as f:
                text = f.read()
            for target in re.findall(r"\]\(([^)#]+)(?:#[^)]*)?\)", text):
                if "://" in target:
                    continue
                with self.subTest(guide=guide, link=target):
                    self.assertTrue(os.path.exists(os.path.join(os.path.dirname(full), target)))


if __name__ == "__main__":
    unittest.main()
