#!/usr/bin/env python3
"""Writes the seed inputs of script_plan_fuzz, paths_fuzz, pe_resource_fuzz and package_file_fuzz
into fuzz/corpus/<target>/, from the cases of the tests they mirror (tests/updater_paths_plan_test.cpp,
tests/update_script_test.cpp, tests/pe_resources_test.cpp, the loader's fixtures) and the sample
update. The files are committed; run this again only to change them. Each target's header comment
says how it reads its input."""
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def cp932(text):
    return text.encode("cp932")


# ---- script_plan_fuzz: 4 bytes of settings, then UPDATE.INI ------------------------------------

IDENTITY = b"[SETUP]\r\nCompanyName=x\r\nGameTitle=t\r\nGameClass=k\r\nGameDir=g\r\n"


def settings(inst=0, data=0, folder=0, mode=1, details=0, overwrite=0):
    return bytes([inst | data << 3 | folder << 5, mode, details, overwrite])


def keys(prefix, first, last, value):
    return b"".join(b"%s%02d=%s\r\n" % (prefix, i, value) for i in range(first, last + 1))


def script_plan_seeds():
    with open(os.path.join(ROOT, "examples", "sample-update", "UPDATE.INI"), "rb") as f:
        sample = f.read()
    # The sample in mode 1 with a data folder on D:, and its gate on a drive with just too little.
    write("script_plan_fuzz", "sample", settings(data=1) + sample)
    write("script_plan_fuzz", "sample_gate", settings(data=1, details=2) +
          sample.replace(b"RequiredDiskSpace=2000000", b"RequiredDiskSpace=2000001"))
    long_path = b"p" * 260
    cases = {
        # The plan's table (tests/updater_paths_plan_test.cpp).
        "other_mode": (1, b"UpdateFile00=2,GAME.ARC\r\n"),
        "key_order": (1, b"UpdateFile00=2,A.DAT\r\nUpdateFile01=B.DAT\r\nUpdateFile02=1,u,C.DAT\r\n"),
        "member_name": (0, b"UpdateFile00=bgm\\TITLE.OGG\r\nUpdateFile01=u,a/b.dat\r\n"),
        "trail_5c": (0, cp932("UpdateFile00=表\\x.dat\r\nUpdateFile01=表.dat\r\n")),
        "kinds": (1, b"UpdateFile00=D,SAVE.DAT\r\nUpdateFile01=1,d\r\nUpdateFile02=5\r\n"),
        "fourth_field": (1, b"UpdateFile00=1,u,a.dat,b.dat\r\n"),
        "no_mode": (3, b"UpdateFile00=12,GAME.ARC\r\nUpdateFile01=1 ,u,X\r\n"),
        "gap": (1, b"UpdateFile01=GAME.ARC\r\nCopyFile01=x\r\n"),
        "sixteen": (1, keys(b"UpdateFile", 0, 16, b"u,X.DAT") + keys(b"CopyFile", 0, 16, b"y")),
        "long_update": (1, b"UpdateFile00=" + long_path + b"\r\nUpdateFile01=B.DAT\r\n"),
        "copies": (1, b"CopyFile00=1:X.DAT\r\nCopyFile01=1,\r\nCopyFile02=3:\r\nCopyFile03=1,2:movie\r\n"
                      b"CopyFile04=2,1:other\r\nCopyFile05=movie,extra\r\n"),
        "copy_mode_letter": (11, b"CopyFile00=A,movie\r\n"),
        "copy_disk_letter": (1, b"CopyFile00=A:movie\r\n"),
        "long_copy": (1, b"CopyFile00=1:" + long_path + b"\r\nCopyFile01=2:x\r\n"),
        # What the run does with them: files that are there, newer or not, and climbing.
        "kept_and_replaced": (1, b"UpdateFile00=GAME.ARC\r\nUpdateFile01=u,SAVE.DAT\r\n"
                                 b"UpdateFile02=d,SAVE.DAT\r\nUpdateFile03=sub\\NEW.DAT\r\n"
                                 b"CopyFile00=1:X.DAT\r\nCopyFile01=movie\r\n"),
        "climb": (1, b"UpdateFile00=..\\Other\\KEEP.DAT\r\nUpdateFile01=a/..\\SAVE.DAT\r\n"
                     b"CopyFile00=1:..\\X.DAT\r\n"),
        "nothing_to_do": (1, b"UpdateFile00=2,GAME.ARC\r\nCopyFile00=3,movie\r\n"),
        "no_keys": (1, b"RequiredDiskSpace=1\r\n"),
    }
    for name, (mode, update) in sorted(cases.items()):
        write("script_plan_fuzz", name, settings(mode=mode, data=1) + IDENTITY + b"[UPDATE]\r\n" + update)
    # OverwriteOnly put before the script, a data folder that climbs, a long base folder.
    write("script_plan_fuzz", "overwrite_only",
          settings(data=2, overwrite=1) + IDENTITY + b"[UPDATE]\r\n"
          b"UpdateFile00=GAME.ARC\r\nUpdateFile01=d,CONFIG.DAT\r\nUpdateFile02=MISSING.DAT\r\n")
    write("script_plan_fuzz", "climbing_data_folder",
          settings(data=2, folder=7) + IDENTITY + b"[UPDATE]\r\nUpdateFile00=d,KEEP.DAT\r\n")
    write("script_plan_fuzz", "long_base",
          settings(inst=6, data=3, folder=1) + IDENTITY + b"[UPDATE]\r\nUpdateFile00=GAME.ARC\r\n"
          b"UpdateFile01=d,S.DAT\r\nCopyFile00=1:X.DAT\r\n")
    write("script_plan_fuzz", "base_ends_in_trail_5c",
          settings(inst=5, folder=4) + IDENTITY + b"[UPDATE]\r\nUpdateFile00=A.DAT\r\n"
          b"CopyFile00=1:X.DAT\r\n")
    # A [SETUP] section without GameClass (tests/update_script_test.cpp).
    write("script_plan_fuzz", "missing_setup_key",
          settings() + b"[SETUP]\r\nCompanyName=C\r\nGameTitle=T\r\nGameDir=D\r\n[UPDATE]\r\n"
          b"UpdateFile00=GAME.ARC\r\n")


# ---- paths_fuzz -----------------------------------------------------------------------------------

def paths_seeds():
    b247 = b"b" * 247
    # AppendPathComponent's table (tests/updater_paths_plan_test.cpp): size, flags, path, component.
    joins = {
        "folder": (260, 0, b"C:\\Game", b"SETUP.INI"),
        "backslash_end": (260, 0, b"C:\\TEMP\\", b"UPDATE.INI"),
        "slash_end": (260, 0, b"C:/TEMP/", b"UPDATE.INI"),
        "empty_path": (260, 0, b"", b"UPDATE.INI"),
        "empty_component": (260, 0, b"C:\\Game", b""),
        "trail_5c": (260, 0, cp932("C:\\表"), b"a"),
        "exact_fit": (260, 0, b247, b"UPDATE.INI"),
        "one_over": (260, 0, b247 + b"b", b"UPDATE.INI"),
        "unterminated": (8, 1, b"x" * 8, b"y"),
        "zero_size": (0, 0, b"", b"a"),
    }
    for name, (size, flags, path, component) in sorted(joins.items()):
        write("paths_fuzz", "join_" + name, struct.pack("<HB", size, flags) + path + b"\0" + component)
    # The update run (bit 7): lengths of InstPath, DataPath, DataFolder, path / 2, kind, copy / 2,
    # check file, then the bytes that pick characters (0: 'a', 4: backslash, 7: a 0x5C second byte).
    runs = {
        "short": (4, 4, 4, 4, 0, 3, 0, b"\x00\x01\x02"),
        "levels": (120, 8, 60, 38, 0x10, 40, 0, b"\x00\x01\x04\x02"),
        "long_everything": (255, 255, 255, 255, 2, 255, 1, b"\x00\x07\x04\x03\x0a\x05"),
        "copy_at_limit": (8, 0, 0, 2, 0x20, 127, 2, b"\x00"),
    }
    # InstPath of two levels, a DataFolder of one name and a member's name: 259 bytes in all, and
    # one more.
    inst = bytes([0, 1, 2, 3] * 7 + [4] + [0, 1, 2, 3] * 22 + [0, 1, 2])
    for name, folder in (("destination_fills_limit", 120), ("destination_one_over", 121)):
        runs[name] = (120, 0, folder, 7, 0, 2, 0, inst + bytes([0, 1, 2] * 41)[:folder] +
                      bytes([1, 0] * 7) + bytes([0] * 4))
    for name, (inst, data, folder, path, kind, copy, check, fill) in sorted(runs.items()):
        write("paths_fuzz", "run_" + name,
              struct.pack("<HB", 260, 0x80) + bytes([inst, data, folder, path, kind, copy, check]) + fill)


# ---- pe_resource_fuzz: a port of the tests' small image (tests/pe_resources_test.cpp) -----------

def payload(size, seed):
    x = (seed * 2654435761 + 1) & 0xFFFFFFFF
    out = bytearray(size)
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = x >> 24
    return out


def put(b, at, value, width):
    b[at:at + width] = value.to_bytes(width, "little")


def align(v, a):
    return (v + a - 1) // a * a


TEXT_RVA, TEXT_RAW, RSRC_RVA, RSRC_RAW = 0x1000, 0x400, 0x2000, 0x600
TEXT_POINTER_AT, TEXT_DEBUG_AT, TEXT_LEAF_AT = 0x10, 0x80, 0x100

# (name or "", number, [(id, [(language, code page, data, in .text)])]): named types first, sorted.
TREE = [
    ("ABC", 0, [(7, [(1033, 0, b"abc", False)])]),
    ("MID", 0, [(101, [(1033, 0, b"mid101", False)]), (103, [(1033, 0, b"m103", False)])]),
    ("PKG", 0, [(102, [(1033, 0, b"pkg-en", False), (1049, 1251, b"pkg-ru", False)])]),
    ("UPDATE", 0, [(102, [(1041, 0, b"XRA\0package", False)])]),
    ("ZZZ", 0, [(1, [(0, 0, b"zzz, kept in .text", True)])]),
    ("", 5, [(101, [(1041, 0, b"dialog", False)])]),
    ("", 24, [(1, [(1033, 0, b"<manifest/>", False)])]),
]


def encode_tree(text):
    tables = 16 + 8 * len(TREE)
    name_table_at, lang_table_at = [], []
    for _, _, names in TREE:
        name_table_at.append(tables)
        tables += 16 + 8 * len(names)
    leaves = 0
    for _, _, names in TREE:
        for _, languages in names:
            lang_table_at.append(tables)
            tables += 16 + 8 * len(languages)
            leaves += len(languages)
    entries_at = tables
    at = entries_at + 16 * leaves
    name_at = []
    for name, _, _ in TREE:
        name_at.append(at)
        if name:
            at += 2 + 2 * len(name)
    out = bytearray(at)

    def header(table, named, numbered):
        put(out, table + 4, 0x5EED0000 + table, 4)
        put(out, table + 12, named, 2)
        put(out, table + 14, numbered, 2)

    named_types = sum(1 for name, _, _ in TREE if name)
    header(0, named_types, len(TREE) - named_types)
    lang = leaf = 0
    for i, (name, number, names) in enumerate(TREE):
        if not name:
            put(out, 16 + 8 * i, number, 4)
        else:
            put(out, 16 + 8 * i, 0x80000000 | name_at[i], 4)
            put(out, name_at[i], len(name), 2)
            for u, ch in enumerate(name):
                put(out, name_at[i] + 2 + 2 * u, ord(ch), 2)
        put(out, 16 + 8 * i + 4, 0x80000000 | name_table_at[i], 4)
        header(name_table_at[i], 0, len(names))
        for j, (rid, languages) in enumerate(names):
            put(out, name_table_at[i] + 16 + 8 * j, rid, 4)
            put(out, name_table_at[i] + 20 + 8 * j, 0x80000000 | lang_table_at[lang], 4)
            header(lang_table_at[lang], 0, len(languages))
            for k, (language, code_page, data, in_text) in enumerate(languages):
                entry = entries_at + 16 * leaf
                put(out, lang_table_at[lang] + 16 + 8 * k, language, 4)
                put(out, lang_table_at[lang] + 20 + 8 * k, entry, 4)
                if in_text:
                    text[TEXT_LEAF_AT:TEXT_LEAF_AT + len(data)] = data
                    rva = TEXT_RVA + TEXT_LEAF_AT
                else:
                    out.extend(bytes(align(len(out), 4) - len(out)))
                    rva = RSRC_RVA + len(out)
                    out.extend(data)
                put(out, entry, rva, 4)
                put(out, entry + 4, len(data), 4)
                put(out, entry + 8, code_page, 4)
                leaf += 1
            lang += 1
    return out


def small_image(plus):
    text = payload(0x200, 11)
    rsrc = encode_tree(text)
    rsrc_raw_size = align(len(rsrc), 0x200)
    reloc_rva = RSRC_RVA + align(len(rsrc), 0x1000)
    reloc_raw = RSRC_RAW + rsrc_raw_size
    debug_rva = reloc_rva + 0x1000
    debug_raw = reloc_raw + 0x200
    symbol_table = debug_raw + 0x200
    image_base = 0x140000000 if plus else 0x400000
    pe = 0x80
    optional = pe + 24
    optional_size = 0xF0 if plus else 0xE0
    directories = optional + (112 if plus else 96)
    section_table = optional + optional_size

    b = bytearray(symbol_table)
    b[0:2] = b"MZ"
    b[0x40:0x80] = payload(0x40, 5)
    put(b, 0x3C, pe, 4)
    put(b, pe, 0x00004550, 4)
    put(b, pe + 4, 0x8664 if plus else 0x14C, 2)
    put(b, pe + 6, 4, 2)
    put(b, pe + 8, 0x12345678, 4)
    put(b, pe + 12, symbol_table, 4)
    put(b, pe + 16, 1, 4)
    put(b, pe + 20, optional_size, 2)
    put(b, pe + 22, 0x22 if plus else 0x102, 2)
    o = optional
    put(b, o, 0x20B if plus else 0x10B, 2)
    put(b, o + 8, 0x800, 4)
    put(b, o + 16, TEXT_RVA, 4)
    put(b, o + 20, TEXT_RVA, 4)
    put(b, o + (24 if plus else 28), image_base, 8 if plus else 4)
    put(b, o + 32, 0x1000, 4)
    put(b, o + 36, 0x200, 4)
    put(b, o + 56, debug_rva + 0x1000, 4)
    put(b, o + 60, 0x400, 4)
    put(b, o + 68, 2, 2)
    put(b, o + (108 if plus else 92), 16, 4)
    put(b, directories + 2 * 8, RSRC_RVA, 4)
    put(b, directories + 2 * 8 + 4, len(rsrc), 4)
    put(b, directories + 5 * 8, reloc_rva, 4)
    put(b, directories + 5 * 8 + 4, 12, 4)
    put(b, directories + 6 * 8, TEXT_RVA + TEXT_DEBUG_AT, 4)
    put(b, directories + 6 * 8 + 4, 28, 4)
    sections = [
        (b".text", 0x200, TEXT_RVA, 0x200, TEXT_RAW, 0x60000020),
        (b".rsrc", len(rsrc), RSRC_RVA, rsrc_raw_size, RSRC_RAW, 0x40000040),
        (b".reloc", 12, reloc_rva, 0x200, reloc_raw, 0x42000040),
        (b"/4", 0x80, debug_rva, 0x200, debug_raw, 0x42000040),
    ]
    for i, (name, size, rva, raw_size, raw, characteristics) in enumerate(sections):
        h = section_table + 40 * i
        b[h:h + len(name)] = name
        put(b, h + 8, size, 4)
        put(b, h + 12, rva, 4)
        put(b, h + 16, raw_size, 4)
        put(b, h + 20, raw, 4)
        put(b, h + 36, characteristics, 4)
    put(text, TEXT_POINTER_AT, image_base + TEXT_RVA + 0x40, 8 if plus else 4)
    d = TEXT_DEBUG_AT
    put(text, d + 12, 2, 4)
    put(text, d + 16, 0x20, 4)
    put(text, d + 20, debug_rva + 0x40, 4)
    put(text, d + 24, debug_raw + 0x40, 4)
    b[TEXT_RAW:TEXT_RAW + len(text)] = text
    b[RSRC_RAW:RSRC_RAW + len(rsrc)] = rsrc
    put(b, reloc_raw, TEXT_RVA, 4)
    put(b, reloc_raw + 4, 12, 4)
    put(b, reloc_raw + 8, (10 if plus else 3) << 12 | TEXT_POINTER_AT, 2)
    b[debug_raw:debug_raw + 0x80] = payload(0x80, 13)
    b.extend(bytes(18))
    strings = b".debug_test"
    b.extend((4 + len(strings) + 1).to_bytes(4, "little"))
    b.extend(strings + b"\0")
    b.extend(b"overlay bytes, carried along")
    return bytes(b)


def pe_seeds():
    # Selector: type (bits 0-2: UPDATE PKG ABC MID ZZZ AAA NEW ZZZZ), language (bits 3-4: 1041
    # 1033 0 1049), number (bits 5-6: 102 7 101 1); then the payload size.
    for plus in (False, True):
        image = small_image(plus)
        kind = "pe32plus" if plus else "pe32"
        write("pe_resource_fuzz", kind + "_update", bytes([0]) + struct.pack("<H", 100) + image)
        # PKG/102/1049: replaces one of two languages.
        write("pe_resource_fuzz", kind + "_pkg_russian", bytes([1 | 3 << 3]) + struct.pack("<H", 0x1800) + image)
        # NEW/1/0: a type added among the named ones.
        write("pe_resource_fuzz", kind + "_new_type", bytes([6 | 2 << 3 | 3 << 5]) + struct.pack("<H", 1) + image)
    # Damage: cut inside the resource directory, and a section table pointing past the file.
    image = small_image(False)
    write("pe_resource_fuzz", "truncated", bytes([0]) + struct.pack("<H", 5) + image[:0x640])
    damaged = bytearray(image)
    put(damaged, 0x80 + 24 + 0xE0 + 40 + 20, 0x7FFFFF00, 4)
    write("pe_resource_fuzz", "section_past_end", bytes([0]) + struct.pack("<H", 5) + bytes(damaged))


# ---- package_file_fuzz: the loader's fixtures, and what only the file form refuses -----------

def package_seeds():
    loader = os.path.join(CORPUS, "loader_fuzz")
    for name in sorted(os.listdir(loader)):
        with open(os.path.join(loader, name), "rb") as f:
            data = f.read()
        write("package_file_fuzz", name, data)
        if name == "stored_directory":
            write("package_file_fuzz", "bad_magic", b"XRB" + data[3:])
            write("package_file_fuzz", "cut_directory", data[:-5])
    write("package_file_fuzz", "zero_bytes", b"")
    write("package_file_fuzz", "short", b"XRA\0\0\0")


def main():
    script_plan_seeds()
    paths_seeds()
    pe_seeds()
    package_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
