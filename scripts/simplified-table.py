#!/usr/bin/env python3
"""Makes the reply key's table of Traditional and Simplified characters from
OpenCC's dictionaries, read straight out of its source tarball:

    simplified-table.py OPENCC_TARBALL OUTPUT

TSCharacters gives each Traditional character its Simplified forms (乾: 干 乾),
TSPhrases the form a character takes inside a phrase (項鍊: 项链, where 鍊
alone is 炼). Every character joined to another by either of them is one
class, and the class's key is its smallest character, which in UTF-8 is
never longer than any other of the class (so a key is never longer than
its text): mostly the Simplified form (乐 for 樂). OUTPUT holds one {character, key} row for each character whose key
is another, in order of the character, for a binary search.
"""
import sys
import tarfile


def dictionary(tarball, name):
    for member in tarball.getmembers():
        if member.name.endswith("/data/dictionary/" + name):
            text = tarball.extractfile(member).read().decode("utf-8")
            return [line.split("\t") for line in text.splitlines() if line]
    sys.exit(f"simplified-table: {name} is not in the tarball")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: simplified-table.py OPENCC_TARBALL OUTPUT")
    with tarfile.open(sys.argv[1]) as tarball:
        characters = dictionary(tarball, "TSCharacters.txt")
        phrases = dictionary(tarball, "TSPhrases.txt")

    parent = {}

    def find(c):
        parent.setdefault(c, c)
        while parent[c] != c:
            parent[c] = parent[parent[c]]
            c = parent[c]
        return c

    def join(a, b):
        parent[find(a)] = find(b)

    for traditional, simplified in characters:
        for form in simplified.split():
            join(traditional, form)
    for traditional, simplified in phrases:
        simplified = simplified.split()[0]
        if len(traditional) == len(simplified):
            for a, b in zip(traditional, simplified):
                join(a, b)

    classes = {}
    for c in parent:
        classes.setdefault(find(c), []).append(c)
    rows = []
    for members in classes.values():
        key = min(members)
        rows += [(c, key) for c in members if c != key]
    rows.sort()

    with open(sys.argv[2], "w", encoding="utf-8") as out:
        out.write("// Made by scripts/simplified-table.py from OpenCC's TSCharacters and\n")
        out.write("// TSPhrases (Apache-2.0); {character, key} in order of the character.\n")
        for c, key in rows:
            out.write(f"{{0x{ord(c):X}, 0x{ord(key):X}}},  // {c} {key}\n")


if __name__ == "__main__":
    main()
