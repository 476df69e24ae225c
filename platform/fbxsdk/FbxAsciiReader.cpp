// ASCII FBX 7.x: "Name: value, value, ... { children }" lines, ";" comments,
// quoted texts without escapes, and arrays written as "*N { a: v, v, ... }".
// The version comes from FBXHeaderExtension/FBXVersion.
#include "fbxsdk/FbxDocument.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace OrvFbxSdk {
namespace {

// Key is a word with ":" directly behind it, and Count the number after "*". Bad means fail has
// already stored a message.
enum class Token { End, Key, Word, Text, Count, Open, Close, Comma, Bad };

// A recursive reader over a buffer that needs no terminating zero. read_list takes the records of
// one level; read_values takes a record's values and calls read_list again for its children. next
// leaves a token's content in `word` or `count`, to be used before another token overwrites it.
// Line breaks carry no meaning: a record ends after its block, or before the next key, "}" or the
// end.
class AsciiReader {
public:
    AsciiReader(const char* data, std::size_t size, std::string& error) : at(data), end(data + size), error(error) {}

    // A nested list must end at "}" and the top level at the end of the data. A record is appended
    // only once read in full, so after a failure `out` still holds the complete ones before it.
    bool read_list(int depth, std::vector<Record>& out, bool need_close) {
        for (;;) {
            Token token = next();
            if (token == Token::End) {
                if (need_close)
                    return fail("a block is not closed");
                return true;
            }
            if (token == Token::Close) {
                if (!need_close)
                    return fail("a \"}\" closes no block");
                return true;
            }
            // Bad lands here too; fail then keeps the message that next stored.
            if (token != Token::Key)
                return fail("expected a record name");
            // Bounds the recursion, whose depth is otherwise set by the data.
            if (depth >= kMaxDepth)
                return fail("records nest deeper than 64");
            Record record;
            record.name.assign(word);
            if (!read_values(depth, record))
                return false;
            out.push_back(std::move(record));
        }
    }

    int line() const { return lines; }

private:
    bool read_values(int depth, Record& record) {
        bool want_value = true;
        for (;;) {
            const char* mark = at;
            const int mark_lines = lines;
            Token token = next();
            switch (token) {
                // A comma only permits another value and adds none, so `Content: , "abc"` gives
                // one text.
                case Token::Comma:
                    want_value = true;
                    continue;
                case Token::Word:
                case Token::Text:
                    if (!want_value)
                        return fail("expected \",\" between values");
                    record.properties.push_back(token == Token::Text ? text_value() : word_value());
                    want_value = false;
                    continue;
                case Token::Count: {
                    if (!want_value)
                        return fail("expected \",\" between values");
                    Property array;
                    if (!read_array(array))
                        return false;
                    record.properties.push_back(std::move(array));
                    want_value = false;
                    continue;
                }
                case Token::Open:
                    return read_list(depth + 1, record.children, true);
                case Token::Bad:
                    return false;
                default:
                    // A key, "}" or the end belongs to the enclosing list.
                    at = mark;
                    // read_list will read the token again, so its line breaks must not be counted
                    // twice.
                    lines = mark_lines;
                    return true;
            }
        }
    }

    // Collects integers until the first real, then carries on in reals. In "*3 { a: 1, 2, 2.5 }"
    // `ints` holds 1 and 2 when 2.5 arrives; `reals` becomes 1.0 and 2.0, and 2.5 follows. "*0 {
    // }" gives an empty integer array.
    bool read_array(Property& out) {
        // Only compared with the result, never used to reserve, so memory follows the elements
        // really read.
        std::uint64_t declared = count;
        if (next() != Token::Open)
            return fail("expected \"{\" after an array count");
        std::vector<double> reals;
        std::vector<std::int64_t> ints;
        bool real = false;
        Token token = next();
        if (token == Token::Key) {  // "a:"
            bool want_value = true;
            for (;;) {
                token = next();
                if (token == Token::Comma) {
                    if (want_value)
                        return fail("empty array element");
                    want_value = true;
                    continue;
                }
                if (token != Token::Word)
                    break;
                if (!want_value)
                    return fail("expected \",\" between array elements");
                want_value = false;
                Property v = word_value();
                if (!v.is_number())
                    return fail("array element is not a number");
                if (v.kind == Property::Kind::Real && !real) {
                    real = true;
                    reals.assign(ints.begin(), ints.end());
                }
                if (real)
                    reals.push_back(v.as_real());
                else
                    ints.push_back(v.integer);
                // Both forms take eight bytes an element, so 256 MiB is 33,554,432 elements.
                if ((real ? reals.size() : ints.size()) * 8 > kMaxArrayBytes)
                    return fail("array is larger than 256 MiB");
            }
        }
        if (token != Token::Close)
            return fail("array is not closed");
        std::size_t got = real ? reals.size() : ints.size();
        if (got != declared)
            return fail("array holds another number of elements than its count");
        if (real) {
            out.kind = Property::Kind::RealArray;
            out.reals = std::move(reals);
        } else {
            out.kind = Property::Kind::IntArray;
            out.ints = std::move(ints);
        }
        return true;
    }

    // Copies the text, as `word` only points into the caller's data. Each pass below turns six
    // characters into one, so the loop ends.
    Property text_value() const {
        Property p;
        p.kind = Property::Kind::Text;
        p.text.assign(word);
        // The writers escape only the quote.
        for (std::size_t i; (i = p.text.find("&quot;")) != std::string::npos;)
            p.text.replace(i, 6, "\"");
        return p;
    }

    // Tries an integer, then a real, and else keeps the word as text: "12" is an integer, "1.5e3"
    // the real 1500, "T" a text. 99999999999999999999 does not fit 64 bits and becomes a real near
    // 1e20. `word` must not be empty, which next ensures for a Word.
    Property word_value() const {
        Property p;
        const char* first = word.data();
        const char* last = first + word.size();
        bool real = std::any_of(first, last, [](char c) { return c == '.' || c == 'e' || c == 'E'; });
        if (!real) {
            // from_chars takes no leading "+", so it is stepped over. Comparing `ptr` with the end
            // keeps "12ab" from passing as 12.
            auto [ptr, ec] = std::from_chars(first + (*first == '+'), last, p.integer);
            if (ec == std::errc() && ptr == last)
                return p;
        }
        auto [ptr, ec] = std::from_chars(first + (*first == '+'), last, p.real);
        if (ec == std::errc() && ptr == last) {
            p.kind = Property::Kind::Real;
            return p;
        }
        p.kind = Property::Kind::Text;  // T, Y, N, W and other bare words
        p.text.assign(word);
        return p;
    }

    Token next() {
        for (;;) {
            while (at < end && (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n')) {
                lines += *at == '\n';
                ++at;
            }
            // Stops at the line break without taking it, so that the blank skipping above counts
            // it.
            if (at < end && *at == ';') {
                while (at < end && *at != '\n')
                    ++at;
                continue;
            }
            break;
        }
        if (at == end)
            return Token::End;
        char c = *at;
        if (c == '{')
            return ++at, Token::Open;
        if (c == '}')
            return ++at, Token::Close;
        if (c == ',')
            return ++at, Token::Comma;
        if (c == '"') {
            const char* start = ++at;
            const char* close = static_cast<const char*>(std::memchr(at, '"', static_cast<std::size_t>(end - at)));
            if (!close)
                return fail("a text is not closed"), Token::Bad;
            // A text may span lines; counting its breaks keeps the line in later errors right.
            lines += static_cast<int>(std::count(start, close, '\n'));
            word = std::string_view(start, static_cast<std::size_t>(close - start));
            at = close + 1;
            return Token::Text;
        }
        if (c == '*') {
            const char* start = ++at;
            while (at < end && *at >= '0' && *at <= '9')
                ++at;
            // Fails when no digit follows "*" or the number does not fit 64 bits.
            auto [ptr, ec] = std::from_chars(start, at, count);
            if (ec != std::errc() || ptr != at)
                return fail("bad array count"), Token::Bad;
            return Token::Count;
        }
        const char* start = at;
        while (at < end) {
            c = *at;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == '{' || c == '}' || c == ';' ||
                c == '"' || c == ':')
                break;
            // The cast lets bytes from 0x80 up pass, as in UTF-8 names; a signed char would make
            // them negative and refuse them.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("control character outside a text"), Token::Bad;
            ++at;
        }
        word = std::string_view(start, static_cast<std::size_t>(at - start));
        // The colon must follow directly: in "a :" the "a" is a plain word, and the lone ":" then
        // fails as a record without a name.
        if (at < end && *at == ':') {
            ++at;
            if (word.empty())
                return fail("record without a name"), Token::Bad;
            return Token::Key;
        }
        if (word.empty())
            return fail("unexpected character"), Token::Bad;
        return Token::Word;
    }

    bool fail(const char* what) {
        if (error.empty())
            error = std::string(what) + " (line " + std::to_string(lines + 1) + ")";
        return false;
    }

    const char* at;
    const char* end;
    std::string& error;
    std::string_view word;
    std::uint64_t count = 0;
    int lines = 0;
};

}  // namespace

// On failure the version stays 0, but records already read remain in `out`, so use the document
// only after true.
bool read_ascii(const char* data, std::size_t size, Document& out, std::string& error) {
    out.binary = false;
    out.version = 0;
    out.root = Record{};
    error.clear();
    AsciiReader reader(data, size, error);
    if (!reader.read_list(0, out.root.children, false)) {
        // Not one top-level record was complete, so the message also doubts the format itself.
        if (out.root.children.empty())
            error = "not an FBX file: " + error;
        return false;
    }
    const Record* header = out.root.find("FBXHeaderExtension");
    const Record* version = header ? header->find("FBXVersion") : nullptr;
    if (!version || version->properties.empty() || !version->properties[0].is_number()) {
        error = "not an FBX file (no FBX version)";
        return false;
    }
    std::int64_t v = version->properties[0].as_integer();
    // 7400 passes; 6100 and 8000 do not. The test comes before the cast to 32 bits, so a negative
    // or huge number cannot wrap into the range.
    if (v < 7000 || v >= 8000) {
        error = "unsupported ASCII FBX version " + std::to_string(v);
        return false;
    }
    out.version = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace OrvFbxSdk
