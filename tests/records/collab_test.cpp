/*
 * Pins the JSON form of the collab state and its result records, the errors the state's reader
 * gives, and the opening of sealed milestones. Most state tests hand text to
 * parse_collab_state_json and compare what rec::to_compact writes back, so the order of members
 * and the ones left out are checked too. Inputs are built by adding members to kState or as
 * arrays, where the place of an element stands for its name. Milestone labels are sealed with
 * direct libsodium calls, so the opening code is held to the byte layout and not merely to its own
 * counterpart. No test depends on another having run.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include "json/reader.h"
#include "records/cloud_crypto.h"
#include "records/collab.h"
#include "records/record.h"
#include "support/golden_files.h"
#include "support/record_errors.h"

using namespace orvik;
using namespace orvik::records;

namespace collab_test {

// Leaves out lastSnapshot, lastSyncedAt and guestLinks, which the reader fills in. with() and one
// row in Errors cut off the last character, so the text must end in the object's closing brace
// with nothing after it.
constexpr std::string_view kState =
    R"({"bookId":"b1","collabId":"collab-b1","ownerHandle":"ada","ownerEmail":"a@x","role":"owner","base":{}})";

// Cuts the closing brace, adds a comma and the members, and closes the object again. Members
// already in kState end up there twice, which is how the duplicate `role` case is made. An empty
// argument would leave a trailing comma, so at least one member must be given.
std::string with(std::string_view members) {
    std::string s(kState);
    return s.substr(0, s.size() - 1) + "," + std::string(members) + "}";
}

std::string parse_error(std::string_view bytes) {
    return test::outcome([&] { parse_collab_state_json(bytes); });
}

// Returns the full what() text instead of what test::outcome makes of the error, so that the
// secrets test can search the whole message. Only json::ParseError is caught; an exception of
// another type leaves the function and fails the test.
std::string parse_error_text(std::string_view bytes) {
    try {
        parse_collab_state_json(bytes);
    } catch (const json::ParseError& e) {
        return e.what();
    }
    return "ok";
}

// Its pretty form must equal collab_state.json byte for byte, so a value changed here needs the
// same change in that file. The test of what waits starts from this state too and counts on its
// waiting and unreadable members being empty.
CollabState golden_state() {
    CollabState s;
    s.book_id = "book-1";
    s.collab_id = "collab-book-1";
    s.owner_handle = "ada";
    s.owner_email = "ada@example.com";
    s.role = "owner";
    // In byte order Z.json comes before manifest.json (0x5A against 0x6D), unlike the order given
    // here or one that ignores case.
    s.base = {{"manifest.json", std::string(64, '2')}, {"Z.json", std::string(64, '1')}};
    s.last_synced_at = 1735787045123;
    // The bytes 0 to 31 make a secret of the usual 32 bytes that is the same on each run; one from
    // new_guest_link_secret() could not be held in a golden file.
    std::vector<std::uint8_t> counting(32);
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
    s.guest_links = {{"tok-1", crypto::base64url_encode(counting), "viewer", "For Bram", 0}};
    return s;
}

// A milestone item as the service lists it, its label sealed like
// collab_milestone_create seals it (made with libsodium directly).
json::Value milestone_item(std::span<const std::uint8_t> book_key, std::string_view collab_id, std::string_view label,
                           std::string_view extra_members = R"("createdBy":"ada","createdAt":1700000000000)") {
    // The label is sealed under a key derived from the book key, not under the book key itself, so
    // the opener has to make the same derivation first.
    auto key = crypto::milestone_label_key(book_key);
    // The associated data is "milestone", a zero byte and the collab id. It is authenticated but
    // not sent along, so the opener rebuilds it from the id it is given, and an item sealed for
    // collab-b1 fails for collab-b2. The zero is appended as a char because in a literal it would
    // end the C string.
    std::string ad = "milestone";
    ad += '\0';
    ad += collab_id;
    // Laid out as one leading byte set to 1, a 24-byte nonce, then the ciphertext with its 16-byte
    // tag at the end. The ciphertext therefore starts at offset 25, and the label "L" gives 1 + 24
    // + 1 + 16 = 42 bytes.
    std::vector<std::uint8_t> sealed(1 + 24 + label.size() + 16);
    sealed[0] = 1;
    randombytes_buf(sealed.data() + 1, 24);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + 25, &length,
                                               reinterpret_cast<const unsigned char*>(label.data()), label.size(),
                                               reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr,
                                               sealed.data() + 1, key.data());
    // Base64 needs no JSON escaping, so the label can be pasted in. extra_members goes in as it
    // stands and must be valid members without a leading comma; when it is empty the comma is left
    // out too, or the object would not parse.
    std::string text = R"({"snapshotId":"snap-9","label":")" + crypto::base64_encode(sealed) + "\"";
    if (!extra_members.empty()) text += "," + std::string(extra_members);
    return json::parse(text + "}");
}

// The first check ties the writer to the golden file. The second shows that reading loses nothing
// the file holds, as a dropped member would be absent from the rewritten text.
TEST(CollabStateRecord, GoldenPrettyFile) {
    const std::string golden = test::golden_file("records/golden4", "collab_state.json");
    EXPECT_EQ(rec::to_pretty(golden_state()), golden);
    EXPECT_EQ(rec::to_pretty(parse_collab_state_json(golden)), golden);
}

TEST(CollabStateRecord, DefaultsAndOrder) {
    // The base object names a twice and the later value, 3, wins. Its keys come out sorted, the
    // unknown member is dropped, and the three absent members are written as null, null and an
    // empty list.
    EXPECT_EQ(rec::to_compact(parse_collab_state_json(
                  R"({"bookId":"b1","collabId":"c","ownerHandle":"h","ownerEmail":"e","role":"viewer",)"
                  R"("base":{"z":"1","a":"2","a":"3"},"unknown":[1]})")),
              R"({"bookId":"b1","collabId":"c","ownerHandle":"h","ownerEmail":"e","role":"viewer",)"
              R"("lastSnapshot":null,"base":{"a":"3","z":"1"},"lastSyncedAt":null,"guestLinks":[]})");
    // The files a sync couldn't take are written only when there are some.
    const auto with_not_taken = parse_collab_state_json(
        R"({"bookId":"b1","collabId":"c","ownerHandle":"h","ownerEmail":"e","role":"viewer","base":{},)"
        R"("notTaken":{"manuscript/b":"","manuscript/a":"x"}})");
    // An empty string is a value of its own: manuscript/b stays in the map with "" and is written
    // back that way.
    EXPECT_EQ(with_not_taken.not_taken,
              (std::map<std::string, std::string>{{"manuscript/a", "x"}, {"manuscript/b", ""}}));
    EXPECT_NE(rec::to_compact(with_not_taken).find(R"(,"notTaken":{"manuscript/a":"x","manuscript/b":""})"),
              std::string::npos);
    // So are the versions kept out whose push hasn't gone out.
    const auto with_kept_out = parse_collab_state_json(
        R"({"bookId":"b1","collabId":"c","ownerHandle":"h","ownerEmail":"e","role":"viewer","base":{},)"
        R"("keptOut":{"manuscript/a":{"blob":"x","author":"Bea"}}})");
    ASSERT_EQ(with_kept_out.kept_out.size(), 1u);
    EXPECT_EQ(with_kept_out.kept_out.at("manuscript/a").author, "Bea");
    EXPECT_NE(rec::to_compact(with_kept_out).find(R"(,"keptOut":{"manuscript/a":{"blob":"x","author":"Bea"}}})"),
              std::string::npos);
    EXPECT_EQ(rec::to_compact(with_not_taken).find("keptOut"), std::string::npos);
    // And the changes a version kept out was made on top of, and the authors
    // of the files not taken, each only when there are some.
    const auto with_earlier = parse_collab_state_json(
        R"({"bookId":"b1","collabId":"c","ownerHandle":"h","ownerEmail":"e","role":"viewer","base":{},)"
        R"("notTaken":{"book.json":"y"},"notTakenBy":{"book.json":"Cy"},)"
        R"("keptOut":{"manuscript/a":{"blob":"x","author":"Bea","earlier":[{"blob":"w","author":"Al"}]}}})");
    ASSERT_EQ(with_earlier.kept_out.at("manuscript/a").earlier.size(), 1u);
    EXPECT_EQ(with_earlier.kept_out.at("manuscript/a").earlier[0].author, "Al");
    EXPECT_EQ(with_earlier.not_taken_by, (std::map<std::string, std::string>{{"book.json", "Cy"}}));
    // The searched text ends in the brace of the whole object, so notTakenBy must be the last
    // member and come straight after keptOut, although the input gave it before keptOut.
    EXPECT_NE(
        rec::to_compact(with_earlier)
            .find(R"("keptOut":{"manuscript/a":{"blob":"x","author":"Bea","earlier":[{"blob":"w","author":"Al"}]}},)"
                  R"("notTakenBy":{"book.json":"Cy"}})"),
        std::string::npos);
    EXPECT_EQ(rec::to_compact(with_not_taken).find("notTakenBy"), std::string::npos);
    // The array form may stop after its eighth element, lastSyncedAt; the members after it take
    // their defaults. Seven elements are too few, as a row in Errors shows.
    auto eight = parse_collab_state_json(R"(["b1","c","h","e","owner",null,{},null])");
    EXPECT_TRUE(eight.guest_links.empty());
    // Times are plain i64 values with no lower bound at zero.
    EXPECT_EQ(parse_collab_state_json(with(R"("lastSyncedAt":-1)")).last_synced_at, -1);
}

// What waits to be read again is kept beside the rest and left out while
// nothing waits, so files of either kind read in both directions.
TEST(CollabStateRecord, WhatWaitsIsKeptAndLeftOutWhenNothingWaits) {
    CollabState s = golden_state();
    EXPECT_EQ(rec::to_compact(s).find("waiting"), std::string::npos);
    EXPECT_EQ(rec::to_compact(s).find("unreadable"), std::string::npos);
    // The change carries no time of its own (nullopt). The number after the list is the file's
    // since, which stands for its first change.
    s.waiting_files["scenes/a.json"] =
        WaitingFile{{{std::string(64, 'a'), "Bea", "cowriter", std::nullopt}}, 1'700'000'000'000};
    // The long times in this test end in 000, 001, 002 and 003, so one read into the wrong member
    // would show.
    s.waiting_versions["1700000000000-0a0b0c0d"] = 1'700'000'000'001;
    s.unreadable_blobs = {std::string(64, 'b')};
    const std::string written = rec::to_compact(s);
    EXPECT_NE(written.find(R"("waitingFiles":{"scenes/a.json":{"changes":[{"blob":")"), std::string::npos) << written;
    const CollabState read = parse_collab_state_json(written);
    // Comparing the rewritten text also covers the members that are not looked at one by one
    // below.
    EXPECT_EQ(rec::to_compact(read), written);
    ASSERT_EQ(read.waiting_files.size(), 1u);
    EXPECT_EQ(read.waiting_files.at("scenes/a.json").changes.at(0).author_name, "Bea");
    EXPECT_EQ(read.waiting_versions.at("1700000000000-0a0b0c0d"), 1'700'000'000'001);
    EXPECT_EQ(read.unreadable_blobs, s.unreadable_blobs);
    // passedOver is written only when it is true, so a file's entry with false must not even hold
    // the name.
    EXPECT_EQ(written.find("passedOver"), std::string::npos) << written;

    // A change passed over for now, and when it was last asked for, read back;
    // a file of before them reads as never passed over nor asked for.
    CollabState passed = s;
    // Works on a copy, since s is used again at the end of the test and must stay without
    // passedOver and unreadable_for.
    passed.waiting_files["scenes/a.json"].passed_over = true;
    passed.unreadable_for[std::string(64, 'a')] = UnreadableFor{"boot-1", 5, 600'000, 600'000, 1'700'000'000'003};
    const std::string passed_text = rec::to_compact(passed);
    EXPECT_NE(passed_text.find(R"("since":1700000000000,"passedOver":true})"), std::string::npos) << passed_text;
    const CollabState passed_read = parse_collab_state_json(passed_text);
    EXPECT_EQ(rec::to_compact(passed_read), passed_text);
    EXPECT_TRUE(passed_read.waiting_files.at("scenes/a.json").passed_over);
    EXPECT_EQ(passed_read.unreadable_for.at(std::string(64, 'a')).asked_at, 600'000);
    EXPECT_EQ(passed_read.unreadable_for.at(std::string(64, 'a')).at, 1'700'000'000'003);
    // Both members are optional, and an unset one is left out instead of being written as null the
    // way lastSyncedAt is. The second search keeps the quotes so that it matches the whole key and
    // not two letters inside a longer word.
    passed.unreadable_for[std::string(64, 'a')].asked_at.reset();
    passed.unreadable_for[std::string(64, 'a')].at.reset();
    EXPECT_EQ(rec::to_compact(passed).find("askedAt"), std::string::npos);
    EXPECT_EQ(rec::to_compact(passed).find(R"("at")"), std::string::npos);
    // read came from text without passedOver, so this checks the default.
    EXPECT_FALSE(read.waiting_files.at("scenes/a.json").passed_over);

    // A change behind the first keeps its own time; the first one's is its file's.
    s.waiting_files["scenes/a.json"].changes.push_back({std::string(64, 'c'), "Cy", "commenter", 1'700'000'000'002});
    const std::string behind = rec::to_compact(s);
    // The searched text joins the first change's role directly to unreadableSince, so a match
    // would mean that the first change wrote a time of its own.
    EXPECT_EQ(behind.find(R"("authorRole":"cowriter","unreadableSince")"), std::string::npos) << behind;
    EXPECT_NE(behind.find(R"("authorRole":"commenter","unreadableSince":1700000000002})"), std::string::npos) << behind;
    EXPECT_EQ(parse_collab_state_json(behind).waiting_files.at("scenes/a.json").changes.at(1).unreadable_since,
              1'700'000'000'002);
}

// Type errors are raised while reading, before missing members are looked for: `{"base":{"a":1}}`
// lacks bookId as well, yet the message is about the 1. When several members are missing, the
// first in record order is named, so an object with just collabId and base reports bookId. The
// integer 9223372036854775808 is 2^63, one more than an i64 holds, and 1.0 is refused although it
// is whole.
TEST(CollabStateRecord, Errors) {
    // Many array rows put a 0 in a later place each time, and the message tells which type belongs
    // there: the tenth element is a map, the seventeenth a boolean. All twenty may be given, and a
    // twenty-first is "trailing characters". The same holds for a guest link, where four elements
    // are too few, five are read and six are too many. A member added to the array form shifts
    // these rows and the count in the message.
    const std::pair<std::string, std::string> cases[] = {
        {with(R"("guestLinks":null)"), "invalid type: null, expected a sequence"},
        {with(R"("guestLinks":{})"), "invalid type: map, expected a sequence"},
        {with(R"("lastSyncedAt":1.5)"), "invalid type: floating point `1.5`, expected i64"},
        {with(R"("lastSyncedAt":9223372036854775808)"), "invalid value: integer `9223372036854775808`, expected i64"},
        {with(R"("guestLinks":[{"tokenId":"t","secret":"s","role":"r","label":"l","expiresAt":1.0}])"),
         "invalid type: floating point `1.0`, expected i64"},
        {with(R"("guestLinks":[{"tokenId":"t","secret":"s","role":"r","label":"l"}])"), "missing field `expiresAt`"},
        {with(R"("guestLinks":[["t","s","r","l"]])"),
         "invalid length 4, expected struct GuestLinkNote with 5 elements"},
        {with(R"("guestLinks":[["t","s","r","l",0,1]])"), "trailing characters"},
        {with(R"("guestLinks":[["t","s","r","l",0],])"), "trailing comma"},
        {std::string(kState.substr(0, kState.size() - 1)) + R"(,"guestLinks":[["t","s","r","l",0])",
         "EOF while parsing a list"},
        {R"({"base":{"a":1}})", "invalid type: integer `1`, expected a string"},
        {with(R"("role":"owner")"), "duplicate field `role`"},
        {R"({"bookId":"b1","collabId":"c","ownerHandle":"h","ownerEmail":"e","role":"owner"})", "missing field `base`"},
        {R"({"collabId":"c","base":{}})", "missing field `bookId`"},
        {R"(["b1","c","h","e","owner",null,{}])", "invalid length 7, expected struct CollabState with 20 elements"},
        {R"(["b1","c","h","e","owner",null,{},null,[],0])", "invalid type: integer `0`, expected a map"},
        {R"(["b1","c","h","e","owner",null,{},null,[],{},{},[],0])", "invalid type: integer `0`, expected a map"},
        {R"(["b1","c","h","e","owner",null,{},null,[],{},{},[],{},0])",
         "invalid type: integer `0`, expected a sequence"},
        {R"(["b1","c","h","e","owner",null,{},null,[],{},{},[],{},[],[],0])",
         "invalid type: integer `0`, expected a map"},
        {R"(["b1","c","h","e","owner",null,{},null,[],{},{},[],{},[],[],{},0])",
         "invalid type: integer `0`, expected a boolean"},
        {R"(["b1","c","h","e","owner",null,{},null,[],{},{},[],{},[],[],{},false,0])",
         "invalid type: integer `0`, expected a map"},
        {R"(["b1","c","h","e","owner",null,{},null,[],{},{},[],{},[],[],{},false,{"a":["x"]}])",
         "invalid length 1, expected struct KeptOutVersion with 3 elements"},
        {R"(["b1","c","h","e","owner",null,{},null,[],{},{},[],{},[],[],{},false,{},0])",
         "invalid type: integer `0`, expected a sequence"},
        {R"(["b1","c","h","e","owner",null,{},null,[],{},{},[],{},[],[],{},false,{},[],0])",
         "invalid type: integer `0`, expected a map"},
        {R"(["b1","c","h","e","owner",null,{},null,[],{},{},[],{},[],[],{},false,{},[],{},0])", "trailing characters"},
        {R"(true)", "invalid type: boolean `true`, expected struct CollabState"},
    };
    for (const auto& [input, outcome] : cases) EXPECT_EQ(parse_error(input), outcome) << input;
}

// No text of a guest link (its secret above all) reaches an error.
TEST(CollabStateRecord, ErrorsNeverQuoteASecret) {
    // Has 43 characters, the length new_guest_link_secret() gives, and stands in for such a secret
    // in the inputs below.
    const std::string secret = "Zm4zAhVtBTKkM3RsbH7fVDhfrYpoaV3nfk49Nw8wdAT";
    // Each input has the secret where another type is expected, the place where a type error would
    // otherwise quote the string it met, as the reader of ExchangeState does with "e1". They cover
    // a link that is a bare string, a wrong expiresAt in array and object form, a whole document
    // that is a string, and a string in place of base.
    const std::string inputs[] = {
        with(R"("guestLinks":[")" + secret + R"("])"),
        with(R"("guestLinks":[["t","r","l",")" + secret + R"(",")" + secret + R"("]])"),
        with(R"("guestLinks":[{"tokenId":"t","secret":")" + secret + R"(","role":"r","label":"l","expiresAt":")" +
             secret + R"("}])"),
        R"(")" + secret + R"(")",
        R"(["b1","c","h","e","owner",")" + secret + R"(",")" + secret + R"("])",
    };
    for (const auto& input : inputs) {
        const std::string text = parse_error_text(input);
        // An input that parsed would give "ok", which holds no secret, and the next check would
        // pass without having tested anything.
        EXPECT_NE(text, "ok") << input;
        // Searching for the first 12 characters also finds a message that quotes the secret cut
        // short.
        EXPECT_EQ(text.find(secret.substr(0, 12)), std::string::npos) << text;
    }
    EXPECT_EQ(parse_error(with(R"("guestLinks":[")" + secret + R"("])")),
              "invalid type: string, expected struct GuestLinkNote");
}

TEST(GuestLinkSecret, ThirtyTwoRandomBytesAsUrlSafeBase64) {
    const std::string a = new_guest_link_secret();
    const std::string b = new_guest_link_secret();
    // 32 bytes are 256 bits. At 6 bits a character, 42 characters carry 252 and a 43rd the last 4,
    // with no = after it.
    ASSERT_EQ(a.size(), 43u);
    EXPECT_NE(a, b);
    for (char c : a) {
        // The cast is needed because std::isalnum is undefined for negative values, which a plain
        // char can have.
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << a;
    }
    // The buffer is larger than 32 bytes so that a secret that is too long shows up in length.
    // With no end pointer passed, sodium_base642bin fails unless it can use the whole text.
    std::uint8_t decoded[40];
    std::size_t length = 0;
    ASSERT_EQ(sodium_base642bin(decoded, sizeof decoded, a.data(), a.size(), nullptr, &length, nullptr,
                                sodium_base64_VARIANT_URLSAFE_NO_PADDING),
              0);
    EXPECT_EQ(length, 32u);
}

TEST(Milestones, OpenedFromTheServiceList) {
    std::vector<std::uint8_t> book_key(32, 0x42);
    // The check mark takes three bytes in UTF-8 and must come back as the same bytes, not as an
    // escape.
    auto m = milestone_from_service_item(book_key, "collab-b1", milestone_item(book_key, "collab-b1", "First draft ✓"));
    ASSERT_TRUE(m);
    EXPECT_EQ(rec::to_compact(*m),
              R"({"snapshotId":"snap-9","label":"First draft ✓","createdBy":"ada","createdAt":1700000000000})");

    // Without a creator and a time the milestone still opens, with "" and 0 in their place.
    auto bare = milestone_from_service_item(book_key, "collab-b1", milestone_item(book_key, "collab-b1", "L", ""));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->created_by, "");
    EXPECT_EQ(bare->created_at, 0);
    // Values of the wrong type count as absent here: the number 5 and the fraction 1.5 give "" and
    // 0 instead of refusing the item.
    auto odd = milestone_from_service_item(
        book_key, "collab-b1", milestone_item(book_key, "collab-b1", "L", R"("createdBy":5,"createdAt":1.5)"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->created_by, "");
    EXPECT_EQ(odd->created_at, 0);

    // From here on the items can't be opened, and the answer is an empty result, not an exception.
    // The first two differ from a good item in one thing only, the collab id or the book key, and
    // either one makes the authentication fail.
    std::vector<std::uint8_t> other_key(32, 0x43);
    EXPECT_FALSE(milestone_from_service_item(book_key, "collab-b2", milestone_item(book_key, "collab-b1", "L")));
    EXPECT_FALSE(milestone_from_service_item(other_key, "collab-b1", milestone_item(book_key, "collab-b1", "L")));
    // The seal itself is good, as the bytes are encrypted as they are. The refusal comes after
    // decryption, because 0xFF never occurs in UTF-8.
    EXPECT_FALSE(milestone_from_service_item(book_key, "collab-b1",
                                             milestone_item(book_key, "collab-b1", "\xFF\xFE not UTF-8")));
    json::Value no_snapshot = milestone_item(book_key, "collab-b1", "L");
    no_snapshot.as_object().erase("snapshotId");
    EXPECT_FALSE(milestone_from_service_item(book_key, "collab-b1", no_snapshot));
    json::Value bad_base64 = milestone_item(book_key, "collab-b1", "L");
    // The 42 sealed bytes are a multiple of three, so their base64 is 56 characters without
    // padding, and one = added to it is malformed.
    bad_base64["label"] = json::Value(bad_base64.find("label")->as_string() + "=");
    EXPECT_FALSE(milestone_from_service_item(book_key, "collab-b1", bad_base64));
    EXPECT_FALSE(milestone_from_service_item(book_key, "collab-b1", json::parse(R"({"snapshotId":"s","label":5})")));
    // This label is well-formed base64, but four characters with two of padding hold a single
    // byte, while the leading byte, nonce and tag alone take 41.
    EXPECT_FALSE(milestone_from_service_item(book_key, "collab-b1", json::parse(R"({"snapshotId":"s","label":"AQ=="})")));
}

TEST(CollabRecords, PathBlobPairs) {
    // Both members must be strings, and others such as size are ignored. The array form, which the
    // state records accept, is refused here. An element that can't be read gives an empty result
    // and no exception.
    const std::pair<std::string_view, bool> cases[] = {
        {R"({"path":"a.json","blob":"b","size":3})", true},
        {R"({"path":"a.json"})", false},
        {R"({"path":"a.json","blob":null})", false},
        {R"({"path":1,"blob":"b"})", false},
        {R"(["a.json","b"])", false},
        {R"("a.json")", false},
    };
    for (const auto& [element, read] : cases) {
        auto pair = read_path_blob_pair(json::parse(element));
        EXPECT_EQ(pair.has_value(), read) << element;
        if (pair) {
            EXPECT_EQ(pair->path, "a.json");
            EXPECT_EQ(pair->blob, "b");
        }
    }
}

TEST(CollabRecords, ResultsAndProgress) {
    // An absent head is written as null and empty lists as [], unlike the optional maps of the
    // collab state, which are left out when empty.
    EXPECT_EQ(rec::to_compact(CollabSyncStatus{std::nullopt, 0, 0, 0, {}, {}, true}),
              R"({"head":null,"pulled":0,"pushed":0,"merged":0,"conflicts":[],"warnings":[],"upToDate":true})");
    EXPECT_EQ(rec::to_compact(CollabSyncStatus{"v3", 2, 1, 1, {"Opening"}, {"w"}, false}),
              R"({"head":"v3","pulled":2,"pushed":1,"merged":1,"conflicts":["Opening"],"warnings":["w"],"upToDate":false})");
    // locks is a JSON value passed through as it is: a default json::Value comes out as null, an
    // object as itself.
    EXPECT_EQ(rec::to_compact(CollabPresence{"editor", true, std::nullopt, true, {}}),
              R"({"role":"editor","behind":true,"head":null,"granted":true,"locks":null})");
    EXPECT_EQ(rec::to_compact(CollabPresence{"owner", false, "v1", false, json::parse(R"({"s1":{"by":"b"}})")}),
              R"({"role":"owner","behind":false,"head":"v1","granted":false,"locks":{"s1":{"by":"b"}}})");
    EXPECT_EQ(rec::to_compact(CollabProgress{"b1", 1, 9}), R"({"bookId":"b1","done":1,"total":9})");
    EXPECT_EQ(rec::to_compact_list(std::vector<Milestone>{{"s", "L", "", 0}}),
              R"([{"snapshotId":"s","label":"L","createdBy":"","createdAt":0}])");
}

}  // namespace collab_test
