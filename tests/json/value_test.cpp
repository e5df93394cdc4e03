// The JSON value: kinds, equality, object order, and values far deeper than
// any parse could make, which must copy, compare, write and die without
// exhausting the stack.
#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

using namespace orvik;

TEST(JsonValue, EqualityTellsNumberKindsApart) {
    EXPECT_NE(json::Value(1u), json::Value(1.0));
    EXPECT_NE(json::parse("1"), json::parse("1.0"));
    EXPECT_NE(json::parse("-1"), json::parse("-1.0"));
    EXPECT_NE(json::parse("0"), json::parse("-0"));
    EXPECT_EQ(json::parse("1e0"), json::parse("1.0"));
    EXPECT_EQ(json::Value(1), json::Value(1u));  // both unsigned
    EXPECT_EQ(json::Value(-1).kind(), json::Kind::I64);
    EXPECT_NE(json::parse("[1,{\"a\":2}]"), json::parse("[1,{\"a\":2.0}]"));
    EXPECT_EQ(json::parse("[1,{\"a\":2,\"b\":[]}]"), json::parse("[1,{\"b\":[],\"a\":2}]"));
    EXPECT_NE(json::parse("{\"a\":1}"), json::parse("{\"b\":1}"));
    EXPECT_NE(json::parse("[1,2]"), json::parse("[1,2,3]"));
    EXPECT_NE(json::parse("\"1\""), json::parse("1"));
    EXPECT_NE(json::Value(), json::Value(false));
}

TEST(JsonValue, ObjectsOrderKeysByBytes) {
    json::Value v;
    v["b"] = 1;
    v["a"] = 2;
    v["A"] = 3;
    v["ab"] = 4;
    v["\xc3\xa9"] = 5;
    v["a"] = 6;  // replaces
    EXPECT_EQ(json::to_compact(v), "{\"A\":3,\"a\":6,\"ab\":4,\"b\":1,\"\xc3\xa9\":5}");
    EXPECT_EQ(json::to_compact(json::Value::object({{"b", 1}, {"a", 2}})), R"({"a":2,"b":1})");
    ASSERT_NE(v.find("ab"), nullptr);
    EXPECT_EQ(v.find("zz"), nullptr);
    EXPECT_EQ(json::Value(1u).find("a"), nullptr);
}

TEST(JsonValue, CopiesAreIndependent) {
    json::Value a = json::parse(R"({"list":[1,"two",{"three":3.0}],"s":"x"})");
    json::Value b = a;
    EXPECT_EQ(a, b);
    b["list"].as_array()[2]["three"] = 4.0;
    EXPECT_NE(a, b);
    EXPECT_EQ(json::to_compact(a), R"({"list":[1,"two",{"three":3.0}],"s":"x"})");
    a = b;
    EXPECT_EQ(a, b);
    // Assigning a child to its parent.
    a = a["list"];
    EXPECT_EQ(json::to_compact(a), R"([1,"two",{"three":4.0}])");
    a = std::move(a.as_array()[2]);
    EXPECT_EQ(json::to_compact(a), R"({"three":4.0})");
}

namespace {
constexpr int kDeep = 100000;

json::Value deep_arrays(int depth) {
    json::Value v(1u);
    for (int i = 0; i < depth; ++i) {
        json::Array a;
        a.push_back(std::move(v));
        v = json::Value(std::move(a));
    }
    return v;
}

json::Value deep_objects(int depth) {
    json::Value v("leaf");
    for (int i = 0; i < depth; ++i) {
        json::Object o;
        o.emplace("k", std::move(v));
        v = json::Value(std::move(o));
    }
    return v;
}
}  // namespace

TEST(JsonValue, DeepValuesAreSafeToCopyCompareWriteAndDestroy) {
    {
        json::Value v = deep_arrays(kDeep);
        json::Value copy = v;
        EXPECT_EQ(v, copy);
        copy = deep_arrays(kDeep - 1);
        EXPECT_NE(v, copy);
        std::string text = json::to_compact(v);
        EXPECT_EQ(text, std::string(kDeep, '[') + "1" + std::string(kDeep, ']'));
    }
    {
        json::Value v = deep_objects(kDeep);
        json::Value copy(v);
        EXPECT_EQ(v, copy);
        std::string text = json::to_compact(copy);
        EXPECT_EQ(text.size(), kDeep * std::string("{\"k\":}").size() + std::string("\"leaf\"").size());
        // Replacing a deep value destroys the old one.
        copy = json::Value();
        v = json::Value(json::Array{});
    }
    // Pretty output of a deep value (indentation grows with depth, so keep it moderate).
    std::string pretty = json::to_pretty(deep_arrays(2000));
    EXPECT_EQ(pretty.substr(0, 6), "[\n  [\n");
}

// Objects keep a map's rules whatever order the members come in: sorted by
// bytes, one member per key, the first kept by emplace and the last by
// insert_or_assign and by the reader.
TEST(JsonValue, ObjectsKeepMapRulesInAnyInsertionOrder) {
    const std::vector<std::vector<std::string>> orders = {
        {"a", "b", "c", "\xc3\xa9"}, {"\xc3\xa9", "c", "b", "a"}, {"b", "\xc3\xa9", "a", "c"}, {"c", "a", "c", "a"}};
    for (const auto& order : orders) {
        json::Object o;
        for (std::size_t i = 0; i < order.size(); ++i) o.emplace(order[i], json::Value(i));
        std::string keys;
        for (const auto& [k, v] : o) keys += k + " ";
        EXPECT_TRUE(keys == "a b c \xc3\xa9 " || keys == "a c ") << keys;
        EXPECT_EQ(o.find("c")->second, json::Value(std::find(order.begin(), order.end(), "c") - order.begin()));
        EXPECT_EQ(o.find("zz"), o.end());
    }
    json::Object o{{"b", 1}, {"a", 2}, {"b", 3}};
    EXPECT_EQ(o.size(), 2u);
    EXPECT_EQ(o.at("b"), json::Value(1));
    o.insert_or_assign("b", json::Value(4));
    EXPECT_EQ(o["b"], json::Value(4));
    EXPECT_EQ(o.count("a"), 1u);
    auto node = o.extract("a");
    ASSERT_TRUE(node);
    EXPECT_EQ(node.mapped(), json::Value(2));
    EXPECT_FALSE(o.contains("a"));
    EXPECT_FALSE(o.extract("a"));
    EXPECT_EQ(o.erase("b"), 1u);
    EXPECT_TRUE(o.empty());
    EXPECT_THROW(o.at("b"), std::out_of_range);

    // Unsorted and repeated keys in a document: sorted, the last one kept.
    const json::Value v = json::parse(R"({"c":1,"a":2,"c":3,"b":4,"a":5})");
    EXPECT_EQ(json::to_compact(v), R"({"a":5,"b":4,"c":3})");
    EXPECT_EQ(v, json::parse(R"({"a":5,"b":4,"c":3})"));
}

// A value holds its string, array or object in place: moving the value, or
// the vector or object that holds it, carries the contents along whole
// (short strings included), and the value moved from is null.
TEST(JsonValue, MovesKeepContents) {
    const json::Value samples[] = {
        json::Value("short"),
        json::Value(std::string(100, 'x') + "\xc3\xa9"),
        json::parse(R"([1,"two",[3.5,{"four":null}],{}])"),
        json::parse(R"({"b":{"c":["d"]},"a":"e","f":[]})"),
        json::Value(-3),
        json::Value(true),
    };
    for (const json::Value& sample : samples) {
        const std::string text = json::to_compact(sample);
        json::Value v = sample;
        json::Value moved(std::move(v));
        EXPECT_TRUE(v.is_null()) << text;
        EXPECT_EQ(json::to_compact(moved), text);
        json::Value assigned = json::parse(R"({"old":[1,2,3]})");
        assigned = std::move(moved);
        EXPECT_TRUE(moved.is_null()) << text;
        EXPECT_EQ(json::to_compact(assigned), text);

        // A growing array moves its elements to new storage.
        json::Array list;
        for (int i = 0; i < 100; ++i) list.push_back(sample);
        for (const json::Value& element : list) EXPECT_EQ(element, sample) << text;

        // Inserting keys before a member moves it within its object.
        json::Value holder;
        holder["m"] = sample;
        for (char key = 'a'; key < 'm'; ++key) holder[std::string(1, key)] = json::Value(key);
        EXPECT_EQ(json::to_compact(*holder.find("m")), text);
        holder.as_object().erase("a");
        EXPECT_EQ(json::to_compact(holder["m"]), text);
    }
}
