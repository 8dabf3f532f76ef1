// A reader of JSON documents, enough to look into an image layout and at what
// skopeo says of it: a value is read whole or not at all, and looking up what
// is not there gives null rather than failing, so that a check can say what it
// found instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json {

// Parses JSON text into a tree of Value nodes and looks things up in it. parse hands the text to a
// detail::Reader, whose methods share one position, at_, and move it forward through the text;
// value recurses for each member and item, and any false ends the whole read. The resulting nodes
// own their strings and children. Lookups return references into the tree or to one shared null
// Value, so a chain of them can run past something absent and still end in null.
struct Value {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    // A number stays as it was written, such as 1e3, with no conversion. str() gives "" for it, so
    // read this field directly.
    std::string text; // a string's contents, or a number's or a boolean's literal
    std::vector<Value> items; // an array's, or an object's values
    // Runs parallel to items: keys[i] names items[i], so the two must grow together.
    std::vector<std::string> keys; // an object's, in order, one for each of its items

    bool is_null() const
    {
        return kind == Kind::null;
    }

    // A member, or null where this is no object or has no such member.
    const Value& operator[](std::string_view key) const
    {
        // A linear scan in document order, so where a key is repeated the first one is found.
        if (kind == Kind::object)
            for (std::size_t i = 0; i < keys.size(); ++i)
                if (keys[i] == key)
                    return items[i];
        return none();
    }

    // An item, or null where this is no array or too short.
    const Value& operator[](std::size_t at) const
    {
        return kind == Kind::array && at < items.size() ? items[at] : none();
    }

    // An array's items, or none where this is no array.
    const std::vector<Value>& array() const
    {
        static const std::vector<Value> empty;
        return kind == Kind::array ? items : empty;
    }

    // A string's contents, or "" for any other kind.
    std::string str() const
    {
        return kind == Kind::string ? text : "";
    }

    // Tells an absent member from one that is present but null, which operator[] cannot do. Only
    // objects have keys, so any other kind gives false.
    bool has(std::string_view key) const
    {
        for (const std::string& name : keys)
            if (name == key)
                return true;
        return false;
    }

    static const Value& none()
    {
        // Static because the lookups return references, which need an object that outlives the
        // call.
        static const Value null;
        return null;
    }
};

namespace detail {

    // A recursive-descent reader over a view of the text, for one use. After a failure at_ may
    // stand in the middle of a token, since nothing rewinds it.
    class Reader {
    public:
        explicit Reader(std::string_view text)
            : text_(text)
        {
        }

        std::optional<Value> document()
        {
            Value v;
            if (!value(v, 0))
                return std::nullopt;
            // Only whitespace may follow the value, so "{} x" is refused here. So is "01", as
            // number stops after the leading zero.
            space();
            if (at_ != text_.size())
                return std::nullopt;
            return v;
        }

    private:
        std::string_view text_;
        std::size_t at_ = 0;

        void space()
        {
            while (at_ < text_.size()
                && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n'
                    || text_[at_] == '\r'))
                ++at_;
        }

        // Skips whitespace first, even when c then turns out not to be next; on a mismatch the
        // character found there is left unread.
        bool take(char c)
        {
            space();
            if (at_ < text_.size() && text_[at_] == c) {
                ++at_;
                return true;
            }
            return false;
        }

        // Unlike take, skips no whitespace, so the second half of a surrogate pair must follow the
        // first at once. On a mismatch at_ stays put, which lets value try one word after another.
        bool literal(std::string_view word)
        {
            if (text_.substr(at_, word.size()) != word)
                return false;
            at_ += word.size();
            return true;
        }

        // Appends code as one to four bytes: the lead byte holds the top bits, each later byte six
        // more. For example, 0xe9 becomes 0xc3 0xa9.
        static void utf8(std::string& out, unsigned code)
        {
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                out += static_cast<char>(0xc0 | code >> 6);
                out += static_cast<char>(0x80 | (code & 0x3f));
            } else if (code < 0x10000) {
                out += static_cast<char>(0xe0 | code >> 12);
                out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
                out += static_cast<char>(0x80 | (code & 0x3f));
            } else {
                out += static_cast<char>(0xf0 | code >> 18);
                out += static_cast<char>(0x80 | (code >> 12 & 0x3f));
                out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
                out += static_cast<char>(0x80 | (code & 0x3f));
            }
        }

        // Reads exactly four hex digits, in either case, shifting each into code as its low four
        // bits.
        bool hex4(unsigned& code)
        {
            if (at_ + 4 > text_.size())
                return false;
            code = 0;
            for (int i = 0; i < 4; ++i) {
                char c = text_[at_++];
                code <<= 4;
                if (c >= '0' && c <= '9')
                    code |= c - '0';
                else if (c >= 'a' && c <= 'f')
                    code |= c - 'a' + 10;
                else if (c >= 'A' && c <= 'F')
                    code |= c - 'A' + 10;
                else
                    return false;
            }
            return true;
        }

        // Appends the decoded contents to out, so callers pass an empty string. Running out of
        // text before the closing quote is a failure.
        bool string(std::string& out)
        {
            if (!take('"'))
                return false;
            while (at_ < text_.size()) {
                char c = text_[at_++];
                if (c == '"')
                    return true;
                // Control characters must be escaped. Without the cast, bytes from 0x80 up would
                // be negative where char is signed, and UTF-8 text would be refused.
                if (static_cast<unsigned char>(c) < 0x20)
                    return false;
                if (c != '\\') {
                    out += c;
                    continue;
                }
                if (at_ == text_.size())
                    return false;
                char e = text_[at_++];
                unsigned code;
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
                case 'u':
                    if (!hex4(code))
                        return false;
                    // A pair of surrogates is one character beyond the first plane.
                    if (code >= 0xd800 && code < 0xdc00) {
                        unsigned low;
                        if (!literal("\\u") || !hex4(low) || low < 0xdc00 || low >= 0xe000)
                            return false;
                        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                    } else if (code >= 0xdc00 && code < 0xe000) {
                        // A low half with no high half before it is no character.
                        return false;
                    }
                    utf8(out, code);
                    break;
                default:
                    return false;
                }
            }
            return false;
        }

        // Checks the form only and keeps the literal. It skips no whitespace, because value
        // already has.
        bool number(std::string& out)
        {
            std::size_t start = at_;
            auto digits = [&] {
                std::size_t from = at_;
                while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                    ++at_;
                // False where there was no digit at all, which is how "-", "1." and "1e" are
                // refused.
                return at_ > from;
            };
            if (at_ < text_.size() && text_[at_] == '-')
                ++at_;
            // A leading zero stands alone as the whole integer part.
            if (at_ < text_.size() && text_[at_] == '0')
                ++at_;
            else if (!digits())
                return false;
            // The comma expression steps over the point before asking for digits.
            if (at_ < text_.size() && text_[at_] == '.' && (++at_, !digits()))
                return false;
            if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
                ++at_;
                if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
                    ++at_;
                if (!digits())
                    return false;
            }
            out = std::string(text_.substr(start, at_ - start));
            return true;
        }

        // Fills v, which must be freshly made: null sets nothing, and members and items are
        // appended. On failure v may be half filled, and document drops it.
        bool value(Value& v, int depth)
        {
            // Bounds the recursion, so deeply nested input fails instead of exhausting the stack.
            // The outermost value is at depth 0, so 65 nested arrays are read and 66 are not.
            if (depth > 64)
                return false;
            space();
            if (at_ == text_.size())
                return false;
            char c = text_[at_];
            if (c == '{') {
                v.kind = Value::Kind::object;
                ++at_;
                // The empty object is settled here because the loop below demands a member each
                // time round. That also refuses a trailing comma, as in {"a":1,}.
                if (take('}'))
                    return true;
                do {
                    std::string key;
                    Value member;
                    if (!string(key) || !take(':') || !value(member, depth + 1))
                        return false;
                    v.keys.push_back(std::move(key));
                    v.items.push_back(std::move(member));
                } while (take(','));
                return take('}');
            }
            if (c == '[') {
                v.kind = Value::Kind::array;
                ++at_;
                if (take(']'))
                    return true;
                do {
                    Value item;
                    if (!value(item, depth + 1))
                        return false;
                    v.items.push_back(std::move(item));
                } while (take(','));
                return take(']');
            }
            if (c == '"') {
                v.kind = Value::Kind::string;
                return string(v.text);
            }
            if (literal("null"))
                return true;
            for (const char* word : {"true", "false"})
                if (literal(word)) {
                    v.kind = Value::Kind::boolean;
                    v.text = word;
                    return true;
                }
            // Whatever is left must be a number; any other character fails in number.
            v.kind = Value::Kind::number;
            return number(v.text);
        }
    };

} // namespace detail

// The document `text` holds, or nothing where it is not one JSON value.
inline std::optional<Value> parse(std::string_view text)
{
    // The text need only last for this call. The document "null" gives a Value that is null, not
    // an empty optional.
    return detail::Reader(text).document();
}

} // namespace json
