"""Reads engine/tone_table_facts.txt: the facts about the stored tone table that
the product fixes (listed rows, rows exact to the curve rule, the two column
rises). The table generator and the reference comparison both take them from here."""
import pathlib

FACTS_FILE = pathlib.Path(__file__).resolve().parent.parent / "engine" / "tone_table_facts.txt"


class ToneTableFacts:
    def __init__(self):
        self.listed_rows = {}  # row -> its 64 values
        self.exact_rows = ()  # rows that hold the curve rule exactly
        self.column_rises = set()  # (upper row, column) of the allowed rises


def load(path=FACTS_FILE):
    facts = ToneTableFacts()
    for number, line in enumerate(pathlib.Path(path).read_text().splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        key, _, values = line.partition(":")
        numbers = [int(v) for v in values.split()]
        if key.startswith("row ") and len(numbers) == 64:
            facts.listed_rows[int(key[4:])] = numbers
        elif key == "exact rows" and numbers:
            facts.exact_rows = tuple(numbers)
        elif key == "column rise" and len(numbers) == 2:
            facts.column_rises.add(tuple(numbers))
        else:
            raise ValueError(f"{path}:{number}: not a tone table fact: {line}")
    return facts
