#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are kept in the repository; run this again after changing it:
    python3 fuzz/make_seeds.py
Every seed is small: the whole corpus stays well under a megabyte.
"""
import io
import json
import os
import shutil
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")
GOLDEN = os.path.join(ROOT, "tests", "records", "golden")
WORD_START = "\u2581"


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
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
    payloads = {
        "bytes.json": '{"v":[0,1,127,255]}',
        "bytes_spaced.json": '{"v" :\n [ 0 ,\t1\r\n, 2 ] }',
        "numbers_mixed.json": '{"v":[1,-1,2.5,1e3,-0,256,65536,4294967296]}',
        "numbers_edges.json": '{"v":[18446744073709551615,18446744073709551616,-9223372036854775808,'
                              '1.7976931348623157e308,4.9e-324,1e-400,1234567890123456789]}',
        "long_list.json": '{"v":[' + ",".join(str((i * 37) % 300 - 20) for i in range(400)) + "]}",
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


def main():
    if os.path.isdir(CORPUS):
        shutil.rmtree(CORPUS)
    json_seeds()
    argument_seeds()
    zip_seeds()
    tokenizer_seeds()


if __name__ == "__main__":
    main()
