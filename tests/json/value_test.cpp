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
