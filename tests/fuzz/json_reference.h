// A small, slow, strict JSON reader (RFC 8259) that the fuzz targets hold the
// client's readers against. It is written from the grammar alone and shares
// no code with them: a value tree, or none for text that is not JSON.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json_reference {

struct Member;

struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    std::string text;             // a string's decoded bytes, or a number's token
    std::vector<Value> items;     // of an array
    std::vector<Member> members;  // of an object, in order, repeats kept
};

struct Member {
    std::string key;
    Value value;
};

struct Document {
    Value root;
    // A number whose magnitude no double holds: JSON allows it, readers
    // built on doubles may refuse it.
    bool has_huge_number = false;
    // The deepest nesting of arrays and objects (0 for a scalar).
    int depth = 0;
};

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<Document> read() {
        Document doc;
        skip_blanks();
        if (!value(doc.root, 0)) return std::nullopt;
        skip_blanks();
        if (pos_ != text_.size()) return std::nullopt;
        doc.has_huge_number = huge_;
        doc.depth = deepest_;
        return doc;
    }

private:
    // Deep enough for anything a fuzz input holds, shallow enough for the stack.
    static constexpr int kMaxDepth = 10'000;

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    void skip_blanks() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
    }

    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    bool value(Value& out, int depth) {
        if (at_end() || depth > kMaxDepth) return false;
        switch (peek()) {
            case 'n':
                out.kind = Value::Kind::Null;
                return literal("null");
            case 't':
                out.kind = Value::Kind::Bool;
                out.text = "true";
                return literal("true");
            case 'f':
                out.kind = Value::Kind::Bool;
                out.text = "false";
                return literal("false");
            case '"':
                out.kind = Value::Kind::String;
                return string(out.text);
            case '[':
                out.kind = Value::Kind::Array;
                return array(out, depth);
            case '{':
                out.kind = Value::Kind::Object;
                return object(out, depth);
            default:
                out.kind = Value::Kind::Number;
                return number(out.text);
        }
    }

    bool array(Value& out, int depth) {
        ++pos_;
        deepest_ = std::max(deepest_, depth + 1);
        skip_blanks();
        if (!at_end() && peek() == ']') return ++pos_, true;
        for (;;) {
            skip_blanks();
            out.items.emplace_back();
            if (!value(out.items.back(), depth + 1)) return false;
            skip_blanks();
            if (at_end()) return false;
            if (peek() == ']') return ++pos_, true;
            if (peek() != ',') return false;
            ++pos_;
        }
    }

    bool object(Value& out, int depth) {
        ++pos_;
        deepest_ = std::max(deepest_, depth + 1);
        skip_blanks();
        if (!at_end() && peek() == '}') return ++pos_, true;
        for (;;) {
            skip_blanks();
            std::string key;
            if (at_end() || peek() != '"' || !string(key)) return false;
            skip_blanks();
            if (at_end() || peek() != ':') return false;
            ++pos_;
            skip_blanks();
            Value member;
            if (!value(member, depth + 1)) return false;
            out.members.push_back({std::move(key), std::move(member)});
            skip_blanks();
            if (at_end()) return false;
            if (peek() == '}') return ++pos_, true;
            if (peek() != ',') return false;
            ++pos_;
        }
    }

    bool digits() {
        std::size_t start = pos_;
        while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
        return pos_ > start;
    }

    bool number(std::string& out) {
        std::size_t start = pos_;
        if (!at_end() && peek() == '-') ++pos_;
        if (!at_end() && peek() == '0') {
            ++pos_;
        } else if (!digits()) {
            return false;
        }
        if (!at_end() && peek() == '.') {
            ++pos_;
            if (!digits()) return false;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (!digits()) return false;
        }
        out = std::string(text_.substr(start, pos_ - start));
        if (std::isinf(std::strtod(out.c_str(), nullptr))) huge_ = true;
        if (out.find_first_of(".eE") == std::string::npos) {
            // An integer beyond 64 bits.
            errno = 0;
            if (out.front() == '-')
                (void)std::strtoll(out.c_str(), nullptr, 10);
            else
                (void)std::strtoull(out.c_str(), nullptr, 10);
            if (errno == ERANGE) huge_ = true;
        }
        return true;
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    std::optional<unsigned> hex4() {
        if (text_.size() - pos_ < 4) return std::nullopt;
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            int d = hex_digit(text_[pos_ + i]);
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<unsigned>(d);
        }
        pos_ += 4;
        return v;
    }

    static void append_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // One UTF-8 sequence copied as it stands; false when it is not valid.
    bool utf8_sequence(std::string& out) {
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
        unsigned char lead = byte(pos_);
        std::size_t length = lead < 0x80   ? 1
                             : lead < 0xC2 ? 0
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                             : lead < 0xF5 ? 4
                                           : 0;
        if (length == 0 || text_.size() - pos_ < length) return false;
        unsigned cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            if ((byte(pos_ + i) & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (byte(pos_ + i) & 0x3F);
        }
        static constexpr unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out.append(text_.substr(pos_, length));
        pos_ += length;
        return true;
    }

    bool string(std::string& out) {
        ++pos_;
        for (;;) {
            if (at_end()) return false;
            char c = peek();
            if (c == '"') return ++pos_, true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                if (!utf8_sequence(out)) return false;
                continue;
            }
            ++pos_;
            if (at_end()) return false;
            char e = peek();
            ++pos_;
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    auto first = hex4();
                    if (!first) return false;
                    unsigned cp = *first;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a lone low surrogate
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (!literal("\\u")) return false;
                        auto second = hex4();
                        if (!second || *second < 0xDC00 || *second > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    return false;
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    bool huge_ = false;
    int deepest_ = 0;
};

inline std::optional<Document> read(std::string_view text) { return Reader(text).read(); }

}  // namespace json_reference
