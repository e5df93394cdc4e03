#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are kept in the repository; run this again after changing it:
    python3 fuzz/make_seeds.py
Every seed is small: the whole corpus stays well under a megabyte.
"""
import base64
import io
import json
import os
import re
import shutil
import struct
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")
# Inputs of faults found and mended: scripts/fuzz.sh runs each once before
# fuzzing its target.
REGRESSIONS = os.path.join(HERE, "regressions")
# Inputs of faults found but not mended yet: not run by scripts/fuzz.sh
# (they would fail it) unless asked for; once the mend lands, move the
# input's line in pending_seeds() to regression_seeds().
PENDING = os.path.join(HERE, "pending")
GOLDEN = os.path.join(ROOT, "tests", "records", "golden")
WORD_START = "\u2581"


def write(target, name, data, base=CORPUS):
    folder = os.path.join(base, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- JSON documents ---------------------------------------------------------

def scene(doc, pretty=True):
    value = {"schemaVersion": 1, "id": "6f1c2a9e-3b7d-4c1e-9a55-0d2b8e7f4a10", "wordCount": 12,
             "updatedAt": "2024-05-01T12:34:56.789+00:00", "doc": doc}
    return json.dumps(value, indent=2 if pretty else None, ensure_ascii=False)


EDITOR_DOC = {"type": "doc", "content": [
    {"type": "heading", "attrs": {"textAlign": "left", "indent": 0, "level": 2},
     "content": [{"type": "text", "text": "Chapter One"}]},
    {"type": "paragraph", "attrs": {"textAlign": "left", "indent": 0}, "content": [
        {"type": "text", "text": "She said \u201cn\u00e4chstes Mal\u201d \u2014 and left. "},
        {"type": "text", "text": "Bold words", "marks": [{"type": "bold"}]},
        {"type": "text", "text": " \U0001F600 tab\tand\nline"}]},
    {"type": "paragraph", "attrs": {"textAlign": "center", "indent": 1}},
]}

NUMBERS = ("[0,-0,1,-1,7,1.5,-1.5,0.1,1e2,1E+2,1e-2,-0.0,0e0,1.0e-0,"
           "255,256,65535,65536,4294967295,4294967296,"
           "9223372036854775807,9223372036854775808,-9223372036854775808,-9223372036854775809,"
           "18446744073709551615,18446744073709551616,123456789012345678901234567890,"
           "1.7976931348623157e308,1e309,-1e309,4.9e-324,2.2250738585072014e-308,1e-400,"
           "0.30000000000000004,100000000000000000000.0,3.14159265358979323846264338327950288]")

ESCAPES = ('["\\" \\\\ \\/ \\b \\f \\n \\r \\t","\\u0000\\u001f\\u007f\\u0080\\u00e9\\u07ff\\u0800\\uffff",'
           '"\\ud83d\\ude00\\uD834\\uDD1E","\\ud800","\\udc00x","\\ud83d\\u0041",'
           '"\u00e9\u4e2d\U0001F600\U0010FFFF"]')


def json_seeds():
    t = "fuzz_json_reader"
    write(t, "scene.json", scene(EDITOR_DOC))
    write(t, "scene_compact.json", scene(EDITOR_DOC, pretty=False))
    write(t, "scene_null_doc.json", scene(None))
    for name in ("manifest_in.json", "character_in.json", "lore_full.json", "research_in.json"):
        shutil.copyfile(os.path.join(GOLDEN, name), os.path.join(CORPUS, t, name))
    write(t, "numbers.json", NUMBERS)
    write(t, "escapes.json", ESCAPES)
    write(t, "literals.json", ' [true , false,null,{},[],{"":""}, "" ]\r\n')
    write(t, "deep_array.json", "[" * 126 + "1" + "]" * 126)
    write(t, "too_deep_array.json", "[" * 128 + "]" * 128)
    write(t, "deep_object.json", '{"a":' * 126 + "0" + "}" * 126)
    write(t, "mixed_nesting.json", '{"a":[{"b":[{"c":[1,{"d":[]}]}]}],"e":{"f":{"g":[[],[[]]]}}}')
    # The records the target reads.
    write(t, "cover_image.json", '{"kind":"generated","path":null,'
                                 '"generatedSeed":{"gradientFrom":"#112233","gradientTo":"#445566"}}')
    write(t, "series_membership.json", '{"seriesId":"s-1","number":2,"links":{"lore":true,"characters":false}}')
    write(t, "merged_book_entry.json", '{"id":"b1","title":"T","author":"A"}')
    write(t, "collab_state.json",
          '{"bookId":"b1","collabId":"c1","ownerHandle":"h","ownerEmail":"a@example.com","role":"cowriter",'
          '"lastSnapshot":"1767225600000-aff891ed","base":{"scenes/s1.json":"' + "a" * 64 + '"},'
          '"lastSyncedAt":1767225600000,"guestLinks":[],'
          '"waitingFiles":{"scenes/s1.json":{"changes":[{"blob":"' + "b" * 64 + '","authorName":"Carl",'
          '"authorRole":"editor"},{"blob":"' + "d" * 64 + '","authorName":"Dee","authorRole":"commenter",'
          '"unreadableSince":1767225660000}],"since":1767225600000},"manuscript/b.txt":{"changes":[{"blob":"'
          + "e" * 64 + '","authorName":"Ann","authorRole":"owner"}],"since":1767225600000,"passedOver":true}},'
          '"waitingVersions":{"1767225600000-bd2bdfe0":1},'
          '"unreadableBlobs":["' + "c" * 64 + '"],"unreadableFor":{"' + "b" * 64 + '":{"boot":"x","uptime":5,'
          '"counted":60000},"' + "e" * 64 + '":{"boot":"x","uptime":5,"counted":600000,"askedAt":600000,'
          '"at":1767225600000}},"unreadableChangesOf":["Dee"],"unreadableVersionsOf":["Dee"],'
          '"notTaken":{"manuscript/a.txt":""},"renewHead":true,'
          '"keptOut":{"manuscript/b.txt":{"blob":"' + "e" * 64 + '","author":"Dee"}}}')
    # UTF-8 at its edges: the longest forms of each width, and what is no UTF-8.
    edges = {
        "utf8_valid.json": b'["\x7f","\xc2\x80","\xdf\xbf","\xe0\xa0\x80","\xef\xbf\xbf","\xf0\x90\x80\x80",'
                           b'"\xf4\x8f\xbf\xbf","\xe2\x80\xa8\xe2\x80\xa9"]',
        "utf8_overlong.json": b'["\xc0\x80","\xe0\x80\xaf"]',
        "utf8_surrogate.json": b'["\xed\xa0\x80"]',
        "utf8_above_max.json": b'["\xf4\x90\x80\x80"]',
        "utf8_lone_continuation.json": b'["a\x80b"]',
        "utf8_truncated.json": b'["\xe2\x82"]',
        "utf8_in_key.json": b'{"k\xc3\xa9y":1,"\xf0\x9f\x98\x80":2}',
        "bom.json": b'\xef\xbb\xbf{"a":1}',
    }
    for name, data in edges.items():
        write(t, name, data)
    # Refusals at different places.
    write(t, "trailing.json", '{"a":1} x')
    write(t, "unclosed.json", '{"a":[1,2,')
    write(t, "bad_escape.json", '["\\x41"]')
    write(t, "control_char.json", '["a\tb"]')
    write(t, "leading_zero.json", "[01]")


# ---- command payloads ---------------------------------------------------------

def argument_seeds():
    t = "fuzz_argument_routes"
    with open(os.path.join(GOLDEN, "manifest_in.json"), encoding="utf-8") as f:
        manifest = f.read()
    with open(os.path.join(GOLDEN, "lore_full.json"), encoding="utf-8") as f:
        lore_entry = f.read()
    with open(os.path.join(GOLDEN, "research_in.json"), encoding="utf-8") as f:
        research_entry = f.read()
    payloads = {
        "bytes.json": '{"v":[0,1,127,255]}',
        "bytes_spaced.json": '{"v" :\n [ 0 ,\t1\r\n, 2 ] }',
        "numbers_mixed.json": '{"v":[1,-1,2.5,1e3,-0,256,65536,4294967296]}',
        "numbers_edges.json": '{"v":[18446744073709551615,18446744073709551616,-9223372036854775808,'
                              '1.7976931348623157e308,4.9e-324,1e-400,1234567890123456789]}',
        "long_list.json": '{"v":[' + ",".join(str((i * 37) % 300 - 20) for i in range(400)) + "]}",
        "byte_list.json": '{"v":[' + ",".join(str((i * 7919) % (10, 100, 256)[i // 7 % 3]) for i in range(400)) + "]}",
        "byte_list_300.json": '{"v":[' + ",".join(str(300 if i == 250 else (i * 7919) % 256) for i in range(400)) + "]}",
        "float_list.json": '{"v":[0.5,-0.25,1e-7,3.4028234663852886e38,3.5e38,1.401298464324817e-45]}',
        "number.json": '{"v":42}',
        "negative.json": '{"v":-2147483649}',
        "fraction.json": '{"v":1.0}',
        "text.json": '{"v":"Kapitel \u00e9\\u00e9\\ud83d\\ude00\\n\\"q\\""}',
        "text_list.json": '{"v":["a","",null,"\\u0041",1]}',
        "null.json": '{"v":null}',
        "bool.json": '{"v":true}',
        "bool_list.json": '{"v":[true,false]}',
        "map.json": '{"v":{"a":1,"b":4294967295,"c":-1}}',
        "window.json": '{"v":{"x":10.5,"y":-20,"width":1200,"height":800,"maximized":false}}',
        "scene.json": '{"v":' + scene(EDITOR_DOC, pretty=False) + "}",
        "manifest.json": '{"v":' + manifest + "}",
        "series.json": '{"v":{"seriesId":"s-1","newSeriesName":null,"number":3,'
                       '"links":{"lore":true},"importFrom":"b-2","importKinds":{"characters":true}}}',
        "beat_updates.json": '{"v":[{"id":"b1","columnId":"todo","boardOrder":1,"timelineOrder":-2},'
                             '{"id":"b2","columnId":null,"boardOrder":0,"timelineOrder":0}]}',
        "lore_collections.json": '{"v":[{"id":"l1","name":"Places","entries":[]}]}',
        # One of every other record kind that a command takes.
        "argument_card.json": '{"v":{"schemaVersion":1,"id":"a1","title":"T","claim":"c","evidence":"e",'
                              '"counterpoints":"","sourcesInvolved":"s","chapters":"1","tags":["x"],'
                              '"columnId":null,"boardOrder":2,"createdAt":"t0","updatedAt":"t1"}}',
        "argument_updates.json": '{"v":[{"id":"a1","columnId":"c","boardOrder":-1},{"id":"a2","columnId":null,'
                                 '"boardOrder":0}]}',
        "backup_prefs.json": '{"v":{"destination":"/b","excludedBooks":["b1"],"keep":3,"includeHistory":true,'
                             '"onClose":false,"intervalMinutes":60,"cloudAuto":false}}',
        "beat_card.json": '{"v":{"schemaVersion":1,"id":"b1","title":"T","summary":"","goal":"g","conflict":"",'
                          '"outcome":"","charactersInvolved":"","loreInvolved":"","chapters":"","chapterId":"c1",'
                          '"tags":[],"columnId":"todo","boardOrder":1,"timelineOrder":4,"createdAt":"",'
                          '"updatedAt":""}}',
        "library_stacks.json": '{"v":[{"id":"s1","books":["b1","b2"],"front":"b1","name":"Pile",'
                               '"followLast":true}]}',
        "lore_entry.json": '{"v":' + lore_entry + "}",
        "note_entry.json": '{"v":{"schemaVersion":1,"id":"n1","kind":"idea","title":"T","updatedAt":"t",'
                           '"notes":"n","fields":[{"key":"k","label":"L","value":"v"}]}}',
        "outline.json": '{"v":{"schemaVersion":1,"doc":' + json.dumps(EDITOR_DOC, separators=(",", ":")) + "}}",
        "redrawn_chapters.json": '{"v":{"b1":[{"id":"c1","title":"One","scenes":[{"id":"s1","title":"A"}]}],'
                                 '"b2":[]}}',
        "research_entry.json": '{"v":' + research_entry + "}",
        "todo_item.json": '{"v":{"schemaVersion":1,"id":"t1","title":"T","summary":"","dueDate":"soon",'
                          '"done":false,"createdAt":"","updatedAt":"","boardId":null,"priority":"high",'
                          '"subtasks":[{"id":"s1","title":"S","done":true}],"showOnHome":true}}',
        "todo_board.json": '{"v":{"id":"tb1","name":"Board","bookFolder":null,"createdAt":"t"}}',
        "repeated_key.json": '{"v":[1],"v":"x","v":[2,3]}',
        "escaped_key.json": '{"\\u0076":[9],"w":{"v":[1]}}',
        "nested_lists.json": '{"v":[[1],[2,[3]]]}',
        "two_keys.json": '{"folderName":"Book","samples":[0.1,0.2]}',
        "not_object.json": "[1,2,3]",
        "empty.json": "{}",
        "malformed.json": '{"v":[1,2}',
        "malformed_member.json": '{"v":{"x":1,}}',
        "bad_utf8.json": b'{"v":"\xc3"}',
    }
    for name, data in payloads.items():
        write(t, name, data)


# ---- ZIP archives -------------------------------------------------------------

BOOK_FILES = [
    ("book/manifest.json", b'{"schemaVersion":1,"id":"book-1","title":"Der Weg"}'),
    ("book/scenes/sc-1.json", scene(EDITOR_DOC, pretty=False).encode("utf-8")),
    ("book/notes/n\u00f6te.json", b'{"id":"n1"}'),
]


class Unseekable(io.RawIOBase):
    """A stream that cannot seek: zipfile then writes data descriptors."""

    def __init__(self):
        self.out = io.BytesIO()

    def writable(self):
        return True

    def write(self, data):
        return self.out.write(data)


def archive(entries, compression=zipfile.ZIP_DEFLATED, zip64=False, comment=b"", stream=None):
    """An archive of the entries; zip64 gives every entry its ZIP64 fields
    (local header, central directory) and the archive its ZIP64 end records,
    as an archive past 4 GiB has them."""
    buffer = stream if stream is not None else io.BytesIO()
    limit = zipfile.ZIP64_LIMIT
    if zip64:
        zipfile.ZIP64_LIMIT = 0
    try:
        write_entries(buffer, entries, compression, zip64, comment)
    finally:
        zipfile.ZIP64_LIMIT = limit
    return (buffer.out if stream is not None else buffer).getvalue()


def write_entries(buffer, entries, compression, zip64, comment):
    with zipfile.ZipFile(buffer, "w", compression=compression) as z:
        for name, data in entries:
            if name.endswith("/"):
                z.writestr(zipfile.ZipInfo(name), b"")
                continue
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 1, 12, 34, 56))
            info.compress_type = compression
            with z.open(info, "w", force_zip64=zip64) as f:
                f.write(data)
        z.comment = comment


def zip_seeds():
    t = "fuzz_zip_reader"
    write(t, "book_deflated.zip", archive([("book/", b"")] + BOOK_FILES))
    write(t, "book_stored.zip", archive(BOOK_FILES, compression=zipfile.ZIP_STORED, comment=b"a comment"))
    write(t, "zip64.zip", archive(BOOK_FILES[:2], zip64=True))
    write(t, "zip64_stored.zip", archive(BOOK_FILES[:1], compression=zipfile.ZIP_STORED, zip64=True))
    write(t, "data_descriptor.zip", archive(BOOK_FILES, stream=Unseekable()))
    write(t, "zip64_data_descriptor.zip", archive(BOOK_FILES[:2], zip64=True, stream=Unseekable()))
    write(t, "empty.zip", archive([]))
    write(t, "unconfined.zip", archive([("../outside.txt", b"x"), ("/abs.txt", b"y"), ("a/./b", b"z"),
                                        ("c\\d.txt", b"w"), ("ok.txt", b"fine")], compression=zipfile.ZIP_STORED))
    write(t, "empty_entry.zip", archive([("empty.txt", b""), ("dir/", b"")]))
    write(t, "repetitive.zip", archive([("long.txt", b"abcdefgh" * 4096)]))


# ---- tokenizer files ------------------------------------------------------------

def generated_tokenizer(n_bins):
    """The shape of the tests' generated model's tokenizer."""
    pieces = [["<unk>", 0.0], [WORD_START, -2.0]]
    pieces += [[chr(c), -5.0] for c in range(33, 127)]
    i = 0
    while len(pieces) < n_bins:
        pieces.append([WORD_START + "zq" + str(i), -12.0])
        i += 1
    return {"version": "1.0", "added_tokens": [], "normalizer": None,
            "pre_tokenizer": {"type": "Metaspace", "replacement": WORD_START, "prepend_scheme": "always",
                              "split": True},
            "post_processor": None,
            "model": {"type": "Unigram", "unk_id": 0, "byte_fallback": False, "vocab": pieces}}


def small_tokenizer(extra, byte_fallback=True):
    vocab = [["<unk>", 0.0], [WORD_START, -1.0], ["a", -2.0], ["b", -2.0], ["c", -2.0],
             [WORD_START + "a", -1.5], ["ab", -1.8], ["\u00e9", -3.0], ["<s>", 0.0]]
    vocab += [["<0x%02X>" % b, -10.0] for b in range(256)] if byte_fallback else []
    model = {"type": "Unigram", "unk_id": 0, "byte_fallback": byte_fallback, "vocab": vocab}
    document = {"version": "1.0"}
    document.update(extra)
    document["model"] = model
    return document


def tokenizer_input(document, text, repeat_code=0):
    """The target's input: a first byte (text length, repeats), the file, the text."""
    text = text.encode("utf-8")
    assert len(text) < 64
    file = json.dumps(document, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    return bytes([(repeat_code << 6) | len(text)]) + file + text


def tokenizer_seeds():
    t = "fuzz_tokenizer_file"
    write(t, "generated_128.bin", tokenizer_input(generated_tokenizer(128), "Hello, world! 42"))
    write(t, "generated_128_repeated.bin", tokenizer_input(generated_tokenizer(128), "a b  c\u00e9 ", 2))
    write(t, "plain.bin", tokenizer_input(small_tokenizer({}, byte_fallback=False), "abc ab a"))
    sequence = {
        "added_tokens": [{"id": 8, "content": "<s>", "special": True}],
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "NFKC"}, {"type": "Lowercase"},
            {"type": "Replace", "pattern": {"String": "q"}, "content": "c"},
            {"type": "Strip", "strip_left": True, "strip_right": True},
            {"type": "Prepend", "prepend": WORD_START}]},
        "pre_tokenizer": {"type": "Metaspace", "replacement": WORD_START, "prepend_scheme": "first",
                          "split": False},
        "post_processor": {"type": "TemplateProcessing",
                           "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}},
                                      {"Sequence": {"id": "A", "type_id": 0}}],
                           "pair": [],
                           "special_tokens": {"<s>": {"id": "<s>", "ids": [8], "tokens": ["<s>"]}}},
    }
    write(t, "normalizers.bin", tokenizer_input(small_tokenizer(sequence), " Qab\u0065\u0301 <s>x "))
    write(t, "byte_fallback.bin", tokenizer_input(small_tokenizer({"normalizer": {"type": "NFC"}}),
                                                  "zz\u4e2d\U0001F600", 1))
    # A piece of the longest length that no place of the word begins with,
    # and a long word (8 bytes, 32768 times): a place costs a step, not one
    # for every length up to the longest piece.
    long_piece = {"version": "1.0", "model": {"type": "Unigram", "unk_id": 0, "byte_fallback": False,
                                              "vocab": [["<unk>", 0.0], [WORD_START, -1.0], ["a", -3.0],
                                                        ["b" * 256, -2.0]]}}
    write(t, "long_piece_long_word.bin", tokenizer_input(long_piece, "a" * 8, 3))
    never = {"pre_tokenizer": {"type": "Metaspace", "replacement": WORD_START, "add_prefix_space": False}}
    write(t, "no_prefix.bin", tokenizer_input(small_tokenizer(never), "ab ab", 3))


# ---- pictures -------------------------------------------------------------------

def png_chunk(kind, data):
    kind = kind.encode("ascii")
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_rows(width, height, bytes_per_row, seed):
    """Rows of the filter types 0 to 4 in turn over varying bytes."""
    rows = []
    for y in range(height):
        row = bytes((seed + 37 * x + 11 * y) % 256 for x in range(bytes_per_row))
        rows.append(bytes([y % 5]) + row)
    return rows


def adam7_passes(width, height):
    """(x0, y0, dx, dy) of the seven passes of an interlaced PNG."""
    return [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


BITS_PER_PIXEL = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}  # samples per pixel by colour type


def png(width, height, depth, colour, extra=b"", interlace=False, seed=0, idat_pieces=1, after_idat=b""):
    """A PNG whose stored zlib stream uses stored blocks only (level 0), so
    that its bytes do not depend on the zlib version."""
    bits = BITS_PER_PIXEL[colour] * depth
    raw = b""
    if interlace:
        for x0, y0, dx, dy in adam7_passes(width, height):
            w = max(0, (width - x0 + dx - 1) // dx)
            h = max(0, (height - y0 + dy - 1) // dy)
            if w and h:
                raw += b"".join(png_rows(w, h, (w * bits + 7) // 8, seed))
    else:
        raw = b"".join(png_rows(width, height, (width * bits + 7) // 8, seed))
    data = zlib.compress(raw, 0)
    step = (len(data) + idat_pieces - 1) // idat_pieces
    idats = b"".join(png_chunk("IDAT", data[i:i + step]) for i in range(0, len(data), step))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 1 if interlace else 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + extra + idats + after_idat +
            png_chunk("IEND", b""))


# Made once with ffmpeg (testsrc at 16x8 and 8x8; JPEG at -q:v 5, WebP lossy
# at quality 50 and lossless with alpha) and kept as they came.
JPEG_RGB = base64.b64decode(
    "/9j/4AAQSkZJRgABAgAAAQABAAD//gAQTGF2YzU5LjM3LjEwMAD/2wBDAAgKCgsKCw0NDQ0NDRAPEBAQEBAQEBAQEBASEhIVFRUS"
    "EhIQEBISFBQVFRcXFxUVFRUXFxkZGR4eHBwjIyQrKzP/xABxAAEBAQAAAAAAAAAAAAAAAAAHAgYBAQEBAQAAAAAAAAAAAAAAAAUH"
    "AwYQAAEDAgcBAQEAAAAAAAAAAAECAwQAITESEXE1BQYiMhMRAAIBAwMDBAMBAAAAAAAAAAECAwUEERMAEoIGITMxBzUyFSMi/8AA"
    "EQgACAAQAwESAAISAAMSAP/aAAwDAQACEQMRAD8Ay8bpZx8+0kRx/RbiyPtrUpzoKb58P0QCbUkw+Jhb0p25X6RaXc0c1wEkeQY/"
    "lMSQI8DysZH5Z9zuQWv3PWNo1O9WlWlxbXsrRZtrRI4/9yKJlvbqSXAj5KDpNCWbxyGBklfAXyN63Udwrt4bXpWXS+Utsh0PEJcs"
    "FMBIBATqoZwMAbjWj+Zy03auvovbtYp8GtPbmKMg8jrQtkZY+QkhJ84Ptuz3X03Qdp0KJKp+7eFFn1zT3tGIAPKJXSRl1MGMhXZc"
    "niSrEDIO9fjn0ekb/9k=")
JPEG_SMALL = base64.b64decode(
    "/9j/4AAQSkZJRgABAgAAAQABAAD//gAQTGF2YzU5LjM3LjEwMAD/2wBDAAgKCgsKCw0NDQ0NDRAPEBAQEBAQEBAQEBASEhIVFRUS"
    "EhIQEBISFBQVFRcXFxUVFRUXFxkZGR4eHBwjIyQrKzP/xABoAAEAAAAAAAAAAAAAAAAAAAAFAQEBAAAAAAAAAAAAAAAAAAABAxAA"
    "AgICAgMBAAAAAAAAAAAAAgEDBRIRAASENbMTEQACAAYBAgcBAAAAAAAAAAABAhMFBAMSEQCxFDeCMiOSBhUh/8AAEQgACAAIAwES"
    "AAISAAMSAP/aAAwDAQACEQMRAD8ANjXaq6sZItxTDBXPovYnhO45CmwyZCKMkH6ItAaFJ7S4laesr/E+R8NfodoJPswTUmaQybGf"
    "9tQo0SHHx97ADPDZ1rfH6N6px5+p5RbhuTKnl9QFNXjUretYKAwtrVpS5sghOUC0WLElgyIxO02Jv4hfLqOf/9k=")
WEBP_LOSSY = base64.b64decode(
    "UklGRoYAAABXRUJQVlA4IHoAAACQAgCdASoIAAgAAsBMJbACdDKQP1m60AG9+L92AAD+5uOeYN52hEtd7smd2f/hnhG2wMmplKKg"
    "UvhdpMRaPvvANY8Ku4C4qDJAEzDf/eA5wxPuG0H7//o44BP//eLj/BD9omDPL93/64YEGfP/jP36ArMdz/iV97gAAA==")
WEBP_LOSSLESS_ALPHA = base64.b64decode(
    "UklGRl4AAABXRUJQVlA4TFEAAAAvB8ABAG9gkG2kHtm/+pGdBoGkjY/+5CMQoKhnnvPM/AfkBkgIcIPSLV618ViCYgBAo1cKvYPI"
    "IIEUUqgNYRg3x+wuhoj+h4q5ImdChn+pax8A")


def picture_seeds():
    t = "fuzz_picture"
    write(t, "rgb8.png", png(5, 4, 8, 2))
    write(t, "rgba16.png", png(3, 3, 16, 6, seed=3))
    write(t, "grey1.png", png(13, 3, 1, 0))
    write(t, "grey_alpha8.png", png(4, 2, 8, 4))
    palette = png_chunk("PLTE", bytes(range(48))) + png_chunk("tRNS", b"\x00\x80\xff")
    write(t, "palette4_trns.png", png(6, 3, 4, 3, extra=palette, seed=1))
    write(t, "grey_trns.png", png(3, 2, 8, 0, extra=png_chunk("tRNS", b"\x00\x10")))
    write(t, "interlaced_rgb.png", png(9, 9, 8, 2, interlace=True))
    write(t, "interlaced_grey2.png", png(10, 3, 2, 0, interlace=True))
    text = (png_chunk("tEXt", b"Title\x00A book") + png_chunk("zTXt", b"Note\x00\x00" + zlib.compress(b"long note", 0)) +
            png_chunk("iTXt", b"Author\x00\x00\x00de\x00Autor\x00Ein Name") + png_chunk("gAMA", b"\x00\x00\xb1\x8f") +
            png_chunk("pHYs", b"\x00\x00\x0b\x13\x00\x00\x0b\x13\x01") + png_chunk("tIME", b"\x07\xe8\x05\x01\x0c\x22\x38"))
    write(t, "chunks.png", png(4, 4, 8, 2, extra=text, after_idat=png_chunk("tEXt", b"After\x00idat")))
    bad_crc = png_chunk("tEXt", b"Bad\x00crc")[:-1] + b"\x00"
    write(t, "bad_ancillary_crc.png", png(2, 2, 8, 0, extra=bad_crc))
    write(t, "split_idat.png", png(8, 6, 8, 2, idat_pieces=4))
    write(t, "animated.png", png(2, 2, 8, 2, extra=png_chunk("acTL", b"\x00\x00\x00\x01\x00\x00\x00\x00")))
    write(t, "truncated.png", png(8, 8, 8, 2)[:-40])
    write(t, "rgb.jpg", JPEG_RGB)
    write(t, "small.jpg", JPEG_SMALL)
    write(t, "truncated.jpg", JPEG_RGB[:300])
    write(t, "lossy.webp", WEBP_LOSSY)
    write(t, "lossless_alpha.webp", WEBP_LOSSLESS_ALPHA)


def text_chunk_declaring_2gb():
    """41 bytes: a PNG's signature and header, then a text chunk that
    declares 2 GiB - 1 bytes and holds none."""
    ihdr = png_chunk("IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
    return b"\x89PNG\r\n\x1a\n" + ihdr + struct.pack(">I", 0x7FFFFFFF) + b"tEXt"


# Found by fuzz_picture: 300 bytes of JPEG declaring 64271 x 1800 pixels
# (within the decoder's cap) whose scan ends at once; the decoder handed over
# all 115 million pixels, past the time limit. Now refused: its bytes are far
# fewer than its blocks need.
JPEG_DECLARING_115_MPX = base64.b64decode(
    "/9j/4AAQSkZJRgABAgEAAAEAAAD//gAQTGF2YzU5LjM3LjE0MAD/2wBDAAgKCgsKCw0NDQ0NDRAPEBAQEBAQEAd2AQEAAAAAAAAA"
    "AAEDAwQDAQAAAAAAAAABAgMFBBE6EwASggYhMzEHxM0VIyL/wAARCAcI+w8DARIAAhIAAxIA/9oADAMBAAIRAxEAPwCJAQAAAAAA"
    "AJ8AAAAAAAAAAAAAy8bpZx8+0r4ABhEDEQA/AIkBAAAAAAAAYf////////4AAACmy8bpZx8+AA1JSERSAAAAAwAAAAMQBgAAAAMA"
    "AAADEAYAAAAGuOn8AAAAVklEQVR4AQFLALT/AAMoTWKXvOEGK1AsU+QJmi4NGb9sFnj7UIkaa1Kc6Cm6096dwkLnDOkxVgGwsIiw")


def state_of_another(field, value, seed):
    """A state file seed of fuzz_state_files with one id changed: the readers
    gave it for the id of its file name."""
    with open(os.path.join(CORPUS, "fuzz_state_files", seed), encoding="utf-8") as f:
        state = json.load(f)
    state[field] = value
    return json.dumps(state, indent=2)


def pending_seeds():
    # None at present: every fault found so far is mended.
    pass


def regression_seeds():
    write("fuzz_picture", "text_chunk_declaring_2gb.png", text_chunk_declaring_2gb(), REGRESSIONS)
    write("fuzz_picture", "jpeg_declaring_115_mpx.jpg", JPEG_DECLARING_115_MPX, REGRESSIONS)
    # yaml-cpp 0.7 reads a ',' after a flow collection at the top as one
    # empty document after another, without end.
    write("fuzz_speech_config", "flow_map_then_comma.yaml", "{0}, ", REGRESSIONS)
    write("fuzz_speech_config", "flow_sequence_then_comma.yaml", "[a], b", REGRESSIONS)
    # Found by fuzz_state_files: a state file holding another book's or
    # another exchange's state was read for the id of its own name, and
    # writing it back replaced the other's file (an exchange id such as
    # "../x" a file outside the exchange folder).
    write("fuzz_state_files", "collab_state_of_another_book.json",
          state_of_another("bookId", "book-2", "collab_state.json"), REGRESSIONS)
    write("fuzz_state_files", "exchange_state_of_another_id.json",
          state_of_another("exchangeId", "../x-2", "exchange_state.json"), REGRESSIONS)
    # Found by fuzz_service_answers: the base64 decoder under the service's
    # replies (libsodium's) took bytes above 0x7f for letters ("\xff" for
    # "/"), so a reply that is no base64 decoded. The first byte picks the
    # base64 reader.
    write("fuzz_service_answers", "base64_high_bytes.bin", b"\x02\xff\xff\xff\xff", REGRESSIONS)
    write("fuzz_service_answers", "base64_high_byte_inside.bin", b"\x02c2FsdH\xb5\x97\x9d\xb7x0c2FsdA==",
          REGRESSIONS)


# ---- safetensors files -------------------------------------------------------------

def safetensors(tensors, metadata=None, pad_header_to=None):
    """tensors: (name, dtype, shape, data bytes), in file order."""
    header = {}
    if metadata is not None:
        header["__metadata__"] = metadata
    data = b""
    for name, dtype, shape, payload in tensors:
        header[name] = {"dtype": dtype, "shape": shape, "data_offsets": [len(data), len(data) + len(payload)]}
        data += payload
    text = json.dumps(header, separators=(",", ":")).encode("utf-8")
    if pad_header_to is not None:
        text += b" " * (pad_header_to - len(text))
    return struct.pack("<Q", len(text)) + text + data


def floats(values, fmt="<f"):
    return b"".join(struct.pack(fmt, v) for v in values)


def weights_seeds():
    t = "fuzz_weights_file"
    f32 = floats([0.5, -1.0, 2.0, 3.5, 0.0, -0.0])
    write(t, "f32.safetensors", safetensors([("layer.weight", "F32", [2, 3], f32),
                                             ("layer.bias", "F32", [3], floats([1, 2, 3]))], metadata={"format": "pt"}))
    # A header of 9 bytes past a multiple of 4: the data is not aligned for floats.
    header = safetensors([("w", "F32", [2], floats([1, 2]))])
    length = struct.unpack("<Q", header[:8])[0]
    write(t, "f32_unaligned.safetensors", safetensors([("w", "F32", [2], floats([1, 2]))],
                                                      pad_header_to=(length + 3) // 4 * 4 + 1))
    halfs = b"".join(struct.pack("<H", h) for h in (0x3C00, 0xC000, 0x7C00, 0xFC00, 0x7E00, 0x0001, 0x8000, 0x3555))
    write(t, "f16_bf16.safetensors", safetensors([("h", "F16", [8], halfs), ("b", "BF16", [2, 4], halfs)]))
    write(t, "other_dtypes.safetensors", safetensors([("i", "I64", [2], struct.pack("<qq", 1, -1)),
                                                      ("u", "U8", [3], b"\x01\x02\x03"), ("z", "F32", [0, 4], b""),
                                                      ("s", "F32", [], floats([7.0]))]))
    cache = floats([(i % 7) * 0.25 for i in range(2 * 1 * 3 * 2 * 4)])
    write(t, "voice.safetensors", safetensors([("transformer.layers.0.self_attn/cache", "F32", [2, 1, 3, 2, 4], cache),
                                               ("transformer.layers.1.self_attn/cache", "BF16", [2, 1, 1, 1, 2],
                                                halfs[:8]), ("other", "F32", [1], floats([1]))]))
    write(t, "empty_header.safetensors", struct.pack("<Q", 2) + b"{}")
    write(t, "short.safetensors", b"\x10\x00\x00")
    write(t, "bad_offsets.safetensors", struct.pack("<Q", 58) +
          b'{"w":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}}   ' + floats([1, 2]))


# ---- model configuration and voice settings ------------------------------------

def built_in_config():
    """The built-in configuration text as the C++ source spells it."""
    with open(os.path.join(ROOT, "speech-model", "config", "config.cpp"), encoding="utf-8") as f:
        source = f.read()
    body = source[source.index("kBuiltInText[] ="):]
    body = body[:body.index("\";\n") + 1]
    text = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', body))
    return text.replace("\\r", "\r").replace("\\n", "\n").replace('\\"', '"').replace("\\\\", "\\")


def config_seeds():
    t = "fuzz_speech_config"
    text = built_in_config()
    filled = text.replace("@WEIGHTS@", "/models/w.safetensors").replace("@TOKENIZER@", "/models/tokenizer.json")
    write(t, "built_in.yaml", filled)
    write(t, "built_in_lf.yaml", filled.replace("\r\n", "\n"))
    write(t, "paths_with_quotes.yaml", text.replace("@WEIGHTS@", 'a\\"b\\\\c\\u2028').replace("@TOKENIZER@", "hf://x"))
    write(t, "duplicate_key.yaml", filled.replace("    dim: 512\r\n", "    dim: 512\r\n    dim: 513\r\n", 1))
    write(t, "missing_key.yaml", filled.replace("    hidden_scale: 4\r\n", ""))
    write(t, "flow_style.yaml", '{flow_lm: {dtype: f, flow: {dim: 1, depth: 2}}, codec: [1, 2], x: &a [*a]}')
    write(t, "anchors_tags.yaml", "a: &x !!str 5\nb: *x\nc: !!binary aGVsbG8=\nd: |\n  block\n  text\ne: >-\n  folded\n")
    write(t, "two_documents.yaml", "a: 1\n---\nb: 2\n...\n")
    write(t, "path_for_filling.bin", "/home/\u00e9\"\\ @TOKENIZER@\n\u2029x")
    write(t, "voice_settings.json", json.dumps({
        "audio": {"sample_rate": 22050}, "inference": {"noise_scale": 0.667, "length_scale": 1, "noise_w": 0.8},
        "phoneme_id_map": {"_": [0], "^": [1], "a": [14, 15], "\u0259": [59], "ab": [2], "\u02c8": []}},
        ensure_ascii=False))
    write(t, "voice_settings_bad.json", '{"phoneme_id_map":{"a":[1.5]},"inference":{"noise_scale":"x"}}')


# ---- audio bodies ------------------------------------------------------------------

def audio_seeds():
    t = "fuzz_audio_bodies"
    pcm = b"".join(struct.pack("<h", v) for v in (0, 1, -1, 32767, -32768, 1000, -1000, 12345))
    write(t, "narration.bin", b"24000\n" + pcm * 4)
    write(t, "plus_rate.bin", b"+22050\n" + pcm)
    write(t, "odd_body.bin", b"44100\n" + pcm + b"\x01")
    write(t, "no_rate.bin", b"\n" + pcm)
    write(t, "rate_too_large.bin", b"4294967296\n" + pcm)
    write(t, "rate_with_tab.bin", b"24\t000\n" + pcm)
    write(t, "zero_rate.bin", b"0\n" + pcm)
    write(t, "no_line.bin", pcm)
    write(t, "long_body.bin", b"8000\n" + pcm * 1100)


# ---- pronouncing dictionary ------------------------------------------------------------

def dictionary_seeds():
    t = "fuzz_pronouncing_dictionary"
    write(t, "small.dict", ";;; a comment line\n"
                           "hello HH AH0 L OW1\n"
                           "world W ER1 L D\n"
                           "read R IY1 D\n"
                           "read(2) R EH1 D\n"
                           "it's IH1 T S # with a comment\n"
                           "may M EY1\n"
                           "Reading R IY1 D IH0 NG\n"
                           "lonely\n"
                           "\tspaced   S P EY1 S T  \r\n"
                           "unknown XX1 QQ0\n"
                           "hello HH EH1 L OW0\n")
    write(t, "words_only.dict", "five dollars fifty twenty first of at ten thirty\n")
    write(t, "odd_bytes.dict", b"\xc3\xa9t\xc3\xa9 EY0 T EY1\n\xff\xfe AA1\nzz(\n")


# ---- batch lines ---------------------------------------------------------------------

def batch_seeds():
    t = "fuzz_batch_lines"
    write(t, "readme.jsonl", '{"cmd": "list_projects", "args": {}}\n'
                             '{"cmd": "write_export_chunk", "bodyFile": "/tmp/a.bin", "headers": {"x-path": "/tmp/out", '
                             '"x-first": "1", "x-last": "1"}}\n')
    write(t, "blank_and_crlf.jsonl", '\n  \t\r\n{"cmd":"a","args":{"v":[1,2,3]}}\r\n\n{"cmd":"b"}')
    write(t, "answer_file.jsonl", '{"cmd":"read_painted_raster","args":{"folderName":"B"},"answerFile":"/tmp/x"}\n')
    write(t, "repeated_keys.jsonl", '{"cmd":"a","cmd":"b","args":{"v":1},"args":{"v":[2]}}\n')
    write(t, "record_args.jsonl", '{"args":{"state":{"x":1,"y":2,"width":3,"height":4,"maximized":true},'
                                  '"list":[1.5,-2,"x",null]},"cmd":"save_window_state"}\n')
    write(t, "not_objects.jsonl", '[1,2]\n"text"\n42\nnull\n')
    write(t, "malformed.jsonl", '{"cmd":"a",}\n{"cmd":"a"} x\n{"cmd":"\\ud800"}\n{"cmd":\n')
    write(t, "bad_utf8.jsonl", b'{"cmd":"\xc3"}\n{"cmd":"a","args":{"\xff":1}}\n')
    write(t, "long_line.jsonl", '{"cmd":"encode_mp3","args":{"pcm":[' + ",".join(str(i % 256) for i in range(2000)) +
          '],"sampleRate":24000}}\n')


# ---- bridge messages -------------------------------------------------------------------

def bridge_message(url, headers, body=b""):
    head = "".join("%s: %s\n" % (name, value) for name, value in headers)
    return url.encode("utf-8") + b"\n" + head.encode("utf-8") + b"\n" + body


def hex_text(text):
    return text.encode("utf-8").hex()


def bridge_seeds():
    t = "fuzz_bridge_messages"
    token = "0123456789abcdef0123456789abcdef"
    write(t, "json_call.txt", bridge_message("orvik://app/__orvik/ipc/list_projects",
                                             [("x-orvik-token", token), ("x-orvik-payload", "json"),
                                              ("Origin", "orvik://app")], b'{"v":[1,2]}'))
    write(t, "empty_json.txt", bridge_message("ORVIK://App/__orvik/ipc/save%5Fwindow%5Fstate?x=1#f",
                                              [("X-Orvik-Payload", "json"), ("Referer", "orvik://app/index.html")]))
    write(t, "raster.txt", bridge_message("orvik://app/__orvik/ipc/write_painted_raster",
                                          [("x-orvik-token", "wrong"), ("x-orvik-payload", "raw"),
                                           ("x-folder", hex_text("Mein Buch")), ("x-entry", hex_text("e-1")),
                                           ("x-layer", hex_text("marks")), ("x-other", "kept")], b"\x89PNG\r\n\x1a\n"))
    write(t, "raster_bad_hex.txt", bridge_message("orvik://app/__orvik/ipc/write_painted_raster",
                                                  [("x-orvik-payload", "raw"), ("x-folder", "4g"), ("x-entry", "abc"),
                                                   ("x-layer", hex_text("\u00e9") + "ff")], b"x"))
    write(t, "foreign.txt", bridge_message("https://user@evil.example:443/__orvik/ipc/x",
                                           [("Origin", "https://evil.example"), ("x-orvik-payload", "xml")]))
    write(t, "blob.txt", bridge_message("blob:orvik://app/6f1c2a9e-3b7d", [("x-orvik-payload", "json")], b"[1"))
    write(t, "data.txt", bridge_message("data:text/html,<b>hi</b>", [], "line\u2028sep \u2029 </script>\n".encode()))
    write(t, "bad_escapes.txt", bridge_message("orvik://app/__orvik/ipc/%zz%4", [("no colon", "")],
                                               b"\xff\xfe\x00\x7f"))


# ---- merges ---------------------------------------------------------------------------

def para(text, marks=None):
    node = {"type": "text", "text": text}
    if marks:
        node["marks"] = marks
    return {"type": "paragraph", "attrs": {"textAlign": "left", "indent": 0}, "content": [node]}


def scene_of(nodes, updated="2024-01-01T00:00:00+00:00"):
    return {"schemaVersion": 1, "id": "sc-1", "wordCount": 0, "updatedAt": updated,
            "doc": {"type": "doc", "content": nodes}}


def merge_input(kind, base, mine, theirs):
    """The target's input: the merge's byte, then base, mine and theirs, NUL between them."""
    def text(v):
        return b"" if v is None else json.dumps(v, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    return bytes([kind]) + text(base) + b"\x00" + text(mine) + b"\x00" + text(theirs)


def merge_seeds():
    t = "fuzz_merges"
    a, b, c, x, y = para("One"), para("Two"), para("Three"), para("Mine"), para("Theirs")
    write(t, "scene_both_add.bin", merge_input(0, scene_of([a, b, c]), scene_of([a, x, b, c]),
                                               scene_of([a, b, c, y], "2024-02-01T00:00:00+00:00")))
    write(t, "scene_conflict.bin", merge_input(0, scene_of([a, b, c]), scene_of([a, x, c]), scene_of([a, y, c])))
    write(t, "scene_same_change.bin", merge_input(0, scene_of([a, b]), scene_of([a, x]), scene_of([a, x])))
    write(t, "scene_no_base.bin", merge_input(0, None, scene_of([a]), scene_of([a, b])))
    verse = {"type": "verse", "attrs": {"stanza": 1}, "content": [para("Line one"), para("Line two")]}
    columns = {"type": "columns", "content": [{"type": "column", "content": [a]}, {"type": "column", "content": [b]}]}
    write(t, "scene_containers.bin", merge_input(0, scene_of([verse, c]), scene_of([verse, x, c]),
                                                 scene_of([{"type": "verse", "attrs": {"stanza": 1},
                                                            "content": [para("Line one"), y, para("Line two")]}, c])))
    write(t, "scene_columns_marks.bin", merge_input(0, scene_of([columns]), scene_of([columns, para("B", [{"type": "bold"}])]),
                                                    scene_of([{"type": "sceneBreak"}, columns])))
    write(t, "scene_damaged.bin", merge_input(0, scene_of([a]), [1, 2], {"doc": {"content": "x"}}))
    chapters = [{"id": "c1", "title": "One", "scenes": [{"id": "s1", "title": "A"}, {"id": "s2", "title": "B"}]},
                {"id": "c2", "title": "Two", "scenes": []}]
    book = {"schemaVersion": 1, "id": "book-1", "title": "Saga", "subtitle": "", "author": "Ann", "synopsis": "",
            "structure": chapters, "document": {"size": "a5", "margins": [1, 2]}, "page": {"numbers": True}}
    mine = json.loads(json.dumps(book))
    mine["structure"][0]["title"] = "First"
    mine["structure"].reverse()
    theirs = json.loads(json.dumps(book))
    theirs["title"] = "Saga II"
    theirs["structure"][0]["scenes"].append({"id": "s3", "title": "C"})
    theirs["document"]["margins"] = [3, 4]
    write(t, "book_json.bin", merge_input(1, book, mine, theirs))
    write(t, "book_json_no_base.bin", merge_input(1, None, book, theirs))
    write(t, "book_json_odd.bin", merge_input(1, {"structure": [1, None, {"id": ""}]}, {"structure": [None, "x"]},
                                              {"title": 5, "structure": [{"id": 3}, {"scenes": 1}]}))
    picture = {"format": {"widthIn": 8.5, "heightIn": 11}, "pages": [{"id": "p1", "layers": [{"id": "l1"}]},
                                                                     {"id": "p2", "layers": []}]}
    pm = json.loads(json.dumps(picture))
    pm["pages"][0]["layers"].append({"id": "l2"})
    pt = json.loads(json.dumps(picture))
    pt["pages"].append({"id": "p3", "layers": []})
    pt["format"]["widthIn"] = 6
    write(t, "picturebook.bin", merge_input(2, picture, pm, pt))
    write(t, "values.bin", merge_input(2, [1, {"a": None}], [1, {"a": 1.0}], [{"id": "x"}, 1]))
    thread = {"id": "t1", "body": "Why?", "resolved": False, "anchor": {"scene": "s1"},
              "replies": [{"id": "r1", "createdAt": "2024-01-01T00:00:00Z", "body": "Because."}]}
    cm = {"schemaVersion": 1, "threads": [dict(thread, resolved=True), {"id": "t2", "body": "New", "replies": []}]}
    ct = {"schemaVersion": 1, "threads": [dict(thread, body="Why not?", replies=thread["replies"] + [
        {"id": "r2", "createdAt": "2023-12-31T00:00:00Z", "body": "Earlier"}, {"createdAt": "x"}])]}
    write(t, "comments.bin", merge_input(3, {"schemaVersion": 1, "threads": [thread]}, cm, ct))
    write(t, "comments_odd.bin", merge_input(3, None, {"threads": [5, None, {"id": "t1"}]},
                                             {"threads": [{"id": "t1", "replies": [{"id": 1}, {"id": 1}]}]}))


# ---- state files ------------------------------------------------------------------------

def state_seeds():
    t = "fuzz_state_files"
    collab = {"bookId": "book-1", "collabId": "c1", "ownerHandle": "h", "ownerEmail": "a@example.com",
              "role": "cowriter", "lastSnapshot": "1767225600000-aff891ed", "base": {"scenes/s1.json": "a" * 64},
              "lastSyncedAt": 1767225600000,
              "guestLinks": [],
              "waitingFiles": {"scenes/s1.json": {"changes": [{"blob": "b" * 64, "authorName": "Carl",
                                                               "authorRole": "editor"}], "since": 1767225600000},
                               "manuscript/b.txt": {"changes": [{"blob": "e" * 64, "authorName": "Ann",
                                                                 "authorRole": "owner"}], "since": 1767225600000,
                                                    "passedOver": True}},
              "waitingVersions": {"1767225600000-bd2bdfe0": 1}, "unreadableBlobs": ["c" * 64],
              "unreadableFor": {"1767225600000-bd2bdfe0": {"boot": "x", "uptime": 5, "counted": 60000},
                                "e" * 64: {"boot": "x", "uptime": 5, "counted": 600000, "askedAt": 600000,
                                           "at": 1767225600000}},
              "unreadableChangesOf": ["Carl"], "unreadableVersionsOf": ["Carl"],
              "notTaken": {"manuscript/a.txt": ""}, "renewHead": True,
              "keptOut": {"manuscript/b.txt": {"blob": "e" * 64, "author": "Dee"}}}
    write(t, "collab_state.json", json.dumps(collab, indent=2))
    minimal = {k: collab[k] for k in ("bookId", "collabId", "ownerHandle", "ownerEmail", "role", "base",
                                      "guestLinks")}
    minimal["lastSnapshot"] = None
    minimal["lastSyncedAt"] = None
    write(t, "collab_state_minimal.json", json.dumps(minimal))
    write(t, "collab_state_other_book.json", json.dumps(dict(collab, bookId="book-2")))
    # Files received but not written here: one to remove ("") and one to write.
    not_taken = {"bookId": "book-1", "collabId": "collab-book-1", "ownerHandle": "h1",
                 "ownerEmail": "ada@example.com", "role": "cowriter", "lastSnapshot": "v-7",
                 "base": {"book.json": "a" * 64, "manuscript/gone.txt": "e" * 64},
                 "lastSyncedAt": 1735787045123, "guestLinks": [],
                 "notTaken": {"manuscript/gone.txt": "", "manuscript/notes.txt": "d" * 64}}
    write(t, "collab_state_not_taken.json", json.dumps(not_taken, indent=2))
    exchange = {"exchangeId": "x-1", "bookId": "book-1", "role": "owner", "partnerRole": "cowriter",
                "partnerName": "Bob", "round": 2, "lastAt": 1767225600000,
                "base": {"book.json": "d" * 64, "scenes/s1.json": "e" * 64},
                "baseText": {"book.json": "{\"title\":\"Saga\"}"}, "seen": ["f-1", "f-2"],
                "resend": ["scenes/s1.json"]}
    write(t, "exchange_state.json", json.dumps(exchange, indent=2))
    write(t, "exchange_state_other_id.json", json.dumps(dict(exchange, exchangeId="x-2")))
    write(t, "exchange_state_no_last.json", json.dumps({k: v for k, v in exchange.items()
                                                       if k not in ("lastAt", "resend")}))
    # Paths to send again: one removed here, one never in the base.
    resend = {"exchangeId": "x-1", "bookId": "book-1", "role": "cowriter", "partnerRole": "cowriter",
              "partnerName": "Ada", "round": 3, "lastAt": 1735787045123,
              "base": {"manuscript/gone.txt": "3" * 64}, "baseText": {}, "seen": ["file-1"],
              "resend": ["manuscript/gone.txt", "manuscript/notes.txt"]}
    write(t, "exchange_state_resend.json", json.dumps(resend, indent=2))
    write(t, "not_a_state.json", "[1,2,3]")


# Targets that write their own seeds, sealed as the program seals them (run
# the built target with ORVIK_FUZZ_WRITE_SEEDS=fuzz/corpus/<target>): kept
# when this script writes the others.
SELF_SEEDED = {"fuzz_service_answers", "fuzz_share_files", "fuzz_backup_archives", "fuzz_shared_versions"}


def main():
    for folder in (CORPUS, REGRESSIONS, PENDING):
        if not os.path.isdir(folder):
            continue
        for target in os.listdir(folder):
            if folder != CORPUS or target not in SELF_SEEDED:
                shutil.rmtree(os.path.join(folder, target))
    json_seeds()
    argument_seeds()
    zip_seeds()
    tokenizer_seeds()
    picture_seeds()
    weights_seeds()
    config_seeds()
    audio_seeds()
    dictionary_seeds()
    batch_seeds()
    bridge_seeds()
    merge_seeds()
    state_seeds()
    regression_seeds()
    pending_seeds()


if __name__ == "__main__":
    main()
