/*
 * Checks Installer::VerifyMetadata, which takes a JSON envelope with a Base64 payload and
 * signature plus a public key text, and gives back the payload bytes if the signature fits.
 * Helpers of the fixture build envelopes from raw JSON fragments, so a test can replace one part
 * and leave the rest valid. The tests fix which members count, the order in which faults are
 * found, the accepted signature encoding and the accepted key texts. Two signers are shared by the
 * whole suite, the second one supplying well-formed signatures by a wrong key.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSigner.h"
#include "TestStreams.h"
#include "TestSupport.h"
#include "installer/Installer.h"
#include "shared/Text.h"

using namespace Korvane::NativeBootstrap;
using Korvane::Shared::Error;
using Korvane::Shared::ErrorKind;
using Korvane::Testing::Base64Encode;
using Korvane::Testing::Curve;
using Korvane::Testing::TestSigner;
using Korvane::Testing::ToBytes;
using Bytes = std::vector<std::uint8_t>;

namespace {

const std::wstring BadSignature = L"Подпись выпуска недействительна";

// An RSA key: well-formed, importable by crypt32, and no EC key.
constexpr const char* RsaPublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDk7Fd0iw0fK2+L9PDcS6nlW6Om\n"
    "mk0hxGjSPjqxdjfYWihFod2d8sUhRaRXQMkY2zx0dY4DOLO2DQzHMkCrZLt64mZy\n"
    "M0C+cMkhFGJAxj3SYF+kaE9DxJAYfb5lg/zgy+pTJD8BcNWnORuVUS1p1vu1aKPl\n"
    "/LRnZPucjVsO0vEAwwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

// Has the look of a release description, though verification treats it as plain bytes; other tests
// sign text that is no JSON at all.
const std::string Payload =
    R"({"version":"1.2.3","sequence":7,"expiresAt":"2030-01-01T00:00:00Z","executable":"Korvane.exe","files":[]})";

// Adds quotes without escaping anything. Base64 needs no escaping, and Wrapped relies on its
// backslashes passing through to the JSON text.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Nested(2) is [[]]. Inside the envelope's own object, Nested(63) reaches 64 levels and is
// accepted, while Nested(64) reaches 65 and is a syntax error.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Base64 broken into lines of `width` with `lineEnd` (a JSON escape) between them.
std::string Wrapped(const std::string& base64, std::size_t width, const std::string& lineEnd) {
    std::string text;
    // The last line gets a line end as well: "Zm9v" at width 3 becomes Zm9, line end, v, line end.
    // A width of zero would never finish.
    for (std::size_t at = 0; at < base64.size(); at += width) text += base64.substr(at, width) + lineEnd;
    return text;
}

// The mark is three UTF-8 bytes ahead of the JSON, which the envelope parser has to refuse.
std::string BomPrefixed(const std::string& text) { return "\xEF\xBB\xBF" + text; }

class VerifyMetadataTest : public testing::Test {
protected:
    // Creates both signers once for the suite. The static accessors below dereference these
    // pointers, so they may be used only between this call and TearDownTestSuite.
    static void SetUpTestSuite() {
        signer_ = std::make_unique<TestSigner>();
        otherSigner_ = std::make_unique<TestSigner>();
    }
    static void TearDownTestSuite() {
        signer_.reset();
        otherSigner_.reset();
    }

    static const TestSigner& Signer() { return *signer_; }
    static const TestSigner& OtherSigner() { return *otherSigner_; }
    static std::wstring Key() { return signer_->PublicKeyText(); }

    static Bytes Verify(const std::string& body, const std::wstring& key) {
        return Installer::VerifyMetadata(ToBytes(body), key);
    }
    static Bytes Verify(const std::string& body) { return Verify(body, Key()); }

    // The payload's Base64 and its proper signature's Base64, each quoted.
    static std::string P() { return Quoted(Base64Encode(Payload)); }
    // Signs the payload's bytes, not their Base64 form. Each call signs anew, so a test that needs
    // one fixed signature keeps the result in a local.
    static std::string S() { return Quoted(Base64Encode(Signer().SignDer(ToBytes(Payload)))); }

    // Both arguments are inserted as raw JSON. That lets a case pass 12, null or an array where a
    // quoted string belongs.
    static std::string Envelope(const std::string& payloadMember, const std::string& signatureMember) {
        return R"({"payload":)" + payloadMember + R"(,"signature":)" + signatureMember + "}";
    }

private:
    static inline std::unique_ptr<TestSigner> signer_;
    static inline std::unique_ptr<TestSigner> otherSigner_;
};

}  // namespace

TEST_F(VerifyMetadataTest, ReturnsTheSignedPayloadBytesUnchanged) {
    // A P-256 key takes 91 bytes, or 124 Base64 characters on two lines. With line ends, the
    // header has 27, the body 126 and the footer 25 characters, 178 in all. The cuts in the key
    // text test count on this layout.
    EXPECT_EQ(Signer().PublicKeyPem().size(), 178u);
    std::string large(100'000, '\0');
    // Since 7 is odd, the products run through all 256 byte values, zero included, before
    // repeating.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
    // The explicit length keeps the zero byte at the front; the literal would otherwise give an
    // empty string.
    for (const std::string& payload : {Payload, std::string(), std::string("\x00\xFF not JSON {", 14), large}) {
        SCOPED_TRACE(payload.size());
        EXPECT_EQ(Verify(Signer().Envelope(payload)), ToBytes(payload));
    }
}

TEST_F(VerifyMetadataTest, OnlyTheLastExactlyNamedMembersCount) {
    const std::string p = P();
    const std::string s = S();
    // Valid Base64 that the signature in s does not cover. Picking this member instead of the last
    // one would end in a signature error.
    const std::string otherPayload = Quoted(Base64Encode("{}"));
    // Well formed and made over the right payload, but by the other key, so choosing the first
    // duplicate would fail.
    const std::string otherSignature = Quoted(Base64Encode(OtherSigner().SignDer(ToBytes(Payload))));
    struct Case {
        const char* name;
        std::string body;
    };
    for (const Case& c : std::vector<Case>{
             {"reversed order", R"({"signature":)" + s + R"(,"payload":)" + p + "}"},
             {"extra members", R"({"version":1,"payload":)" + p + R"(,"note":{"a":[1,2,{"b":null}]},"signature":)" + s +
                                   R"(,"x":null,"payloads":"!"})"},
             {"names differing in case", R"({"Payload":"!!","PAYLOAD":)" + otherPayload + R"(,"payload":)" + p +
                                             R"(,"SIGNATURE":5,"signature":)" + s + R"(,"Signature":null})"},
             {"duplicates, last wins", R"({"payload":"!!!","payload":)" + otherPayload + R"(,"payload":)" + p +
                                           R"(,"signature":)" + otherSignature + R"(,"signature":)" + s + "}"},
             {"escaped names", R"({"pay\u006Coad":)" + p + R"(,"\u0073ignature":)" + s + "}"},
             {"white space around", " \r\n\t" + Envelope(p, s) + "\n "},
             {"nesting of 64 levels", R"({"payload":)" + p + R"(,"signature":)" + s + R"(,"deep":)" + Nested(63) + "}"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Verify(c.body), ToBytes(Payload));
    }
}

TEST_F(VerifyMetadataTest, WrappedBase64StillVerifies) {
    const std::string p = Base64Encode(Payload);
    const std::string s = Base64Encode(Signer().SignDer(ToBytes(Payload)));
    // These are JSON escapes, so the parser turns them into real line ends and tabs before Base64
    // decoding skips them.
    for (const char* lineEnd : {"\\n", "\\r\\n", "\\r", " ", "\\t", "\\r\\n \\t"}) {
        SCOPED_TRACE(lineEnd);
        // Width 1 puts a break after each character and 7 cuts through groups of four; 64 and 76
        // are the usual line lengths of PEM and MIME.
        for (std::size_t width : {1u, 4u, 7u, 64u, 76u}) {
            SCOPED_TRACE(width);
            EXPECT_EQ(Verify(Envelope(Quoted(Wrapped(p, width, lineEnd)), Quoted(Wrapped(s, width, lineEnd)))),
                      ToBytes(Payload));
        }
    }
}

// Each envelope holds its first fault at the step named; a fault after it
// would give another error if the steps ran in another order.
TEST_F(VerifyMetadataTest, FirstFaultInStepOrderIsReported) {
    const std::string p = P();
    const std::string s = S();
    const std::wstring key = Key();
    // Has the right markers around text that is no key. Paired with a fault in an earlier step, it
    // shows that the key is not imported before that step.
    const std::wstring badKey = L"-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n";
    const std::wstring nullText = L"Value cannot be null. (Parameter 's')";
    const std::wstring noSignature = L"The given key 'signature' was not present in the dictionary.";
    const std::wstring noPayload = L"The given key 'payload' was not present in the dictionary.";
    const std::wstring notBase64 =
        L"The input is not a valid Base-64 string as it contains a non-base 64 character, more than two padding "
        L"characters, or an illegal character among the padding characters.";
    // The message names the JSON kind found, in lower case. An absent member and a null one do not
    // come here; they have errors of their own.
    const auto wrongKind = [](const wchar_t* actual) {
        return L"The requested operation requires an element of type 'String', but the target element has type '" +
               std::wstring(actual) + L"'.";
    };
    const auto notObject = [](const wchar_t* actual) {
        return L"The requested operation requires an element of type 'Object', but the target element has type '" +
               std::wstring(actual) + L"'.";
    };
    struct Case {
        const char* name;
        std::string body;
        std::wstring keyText;
        ErrorKind kind;
        std::wstring message;  // empty: the platform's text, not checked
    };
    // The cases fix this order: parse the JSON, require an object, find and decode the payload,
    // import the key, find and decode the signature, verify. A bad key therefore hides a missing
    // signature, while a broken payload hides a bad key.
    for (const Case& c : std::vector<Case>{
             {"empty body", "", badKey, ErrorKind::JsonSyntax, L""},
             {"byte-order mark", BomPrefixed(Envelope(p, s)), key, ErrorKind::JsonSyntax, L""},
             {"not JSON", "payload=x", badKey, ErrorKind::JsonSyntax, L""},
             {"block comment", R"({"payload":)" + p + R"(,/* note */"signature":)" + s + "}", key,
              ErrorKind::JsonSyntax, L""},
             {"line comment", R"({"payload":)" + p + ",// note\n" + R"("signature":)" + s + "}", key,
              ErrorKind::JsonSyntax, L""},
             {"trailing comma", R"({"payload":)" + p + R"(,"signature":)" + s + ",}", key, ErrorKind::JsonSyntax, L""},
             {"nesting of 65 levels", R"({"payload":)" + p + R"(,"signature":)" + s + R"(,"deep":)" + Nested(64) + "}",
              key, ErrorKind::JsonSyntax, L""},
             {"two documents", Envelope(p, s) + "{}", key, ErrorKind::JsonSyntax, L""},
             {"unterminated", Envelope(p, s).substr(0, 40), key, ErrorKind::JsonSyntax, L""},
             {"top-level array", "[" + Envelope(p, s) + "]", badKey, ErrorKind::InvalidOperation, notObject(L"array")},
             {"top-level string", Quoted("payload"), badKey, ErrorKind::InvalidOperation, notObject(L"string")},
             {"top-level null", "null", badKey, ErrorKind::InvalidOperation, notObject(L"null")},
             {"no members", "{}", badKey, ErrorKind::KeyNotFound, noPayload},
             {"members differing in case only", R"({"Payload":)" + p + R"(,"Signature":)" + s + "}", key,
              ErrorKind::KeyNotFound, noPayload},
             {"payload a number", Envelope("12", s), badKey, ErrorKind::InvalidOperation, wrongKind(L"number")},
             {"payload a boolean", Envelope("true", s), badKey, ErrorKind::InvalidOperation, wrongKind(L"boolean")},
             {"payload an object", Envelope(R"({"a":"Zg=="})", s), badKey, ErrorKind::InvalidOperation,
              wrongKind(L"object")},
             {"payload an array", Envelope(R"(["Zg=="])", s), badKey, ErrorKind::InvalidOperation,
              wrongKind(L"array")},
             {"payload null", Envelope("null", s), badKey, ErrorKind::Argument, nullText},
             {"last payload null", R"({"payload":)" + p + R"(,"payload":null,"signature":)" + s + "}", key,
              ErrorKind::Argument, nullText},
             {"broken payload, no signature", R"({"payload":"Zm9v!"})", key, ErrorKind::Format, notBase64},
             {"broken payload, bad key", Envelope(Quoted("Zg="), s), badKey, ErrorKind::Format, notBase64},
             {"valid payload, no signature", R"({"payload":)" + p + "}", key, ErrorKind::KeyNotFound, noSignature},
             {"valid payload, no signature, bad key", R"({"payload":)" + p + "}", badKey, ErrorKind::KeyImport, L""},
             {"all valid, bad key", Envelope(p, s), badKey, ErrorKind::KeyImport, L""},
             {"signature a number", Envelope(p, "3045"), key, ErrorKind::InvalidOperation, wrongKind(L"number")},
             {"signature an array", Envelope(p, "[]"), key, ErrorKind::InvalidOperation, wrongKind(L"array")},
             {"signature null", Envelope(p, "null"), key, ErrorKind::Argument, nullText},
             {"signature not Base64", Envelope(p, Quoted("MEUCIQ*")), key, ErrorKind::Format, notBase64},
             {"signature with a third pad", Envelope(p, Quoted("MEU===")), key, ErrorKind::Format, notBase64},
             {"last signature another key's", R"({"payload":)" + p + R"(,"signature":)" + s + R"(,"signature":)" +
                                                  Quoted(Base64Encode(OtherSigner().SignDer(ToBytes(Payload)))) + "}",
              key, ErrorKind::InvalidData, BadSignature},
             {"last payload unsigned", R"({"payload":)" + p + R"(,"payload":)" + Quoted(Base64Encode("{}")) +
                                           R"(,"signature":)" + s + "}",
              key, ErrorKind::InvalidData, BadSignature},
         }) {
        SCOPED_TRACE(c.name);
        // Both kind and message have to match, which tells apart faults that share a kind, such as
        // a missing payload and a missing signature.
        Korvane::Testing::ExpectError(c.kind, c.message, [&] { Installer::VerifyMetadata(ToBytes(c.body), c.keyText); });
    }
}

TEST_F(VerifyMetadataTest, EverySignatureFaultIsTheSameInvalidDataError) {
    const Bytes payload = ToBytes(Payload);
    const Bytes p1363 = Signer().SignP1363(payload);
    // r and s are views into p1363, the first and the second 32 bytes, so that vector has to stay
    // alive and unchanged while they are used.
    const std::span<const std::uint8_t> r(p1363.data(), 32);
    const std::span<const std::uint8_t> s(p1363.data() + 32, 32);
    // Built from the same two numbers as p1363, so the variants below differ from a valid
    // signature in a known way.
    const Bytes der = Korvane::Testing::DerFromP1363(p1363);
    using Korvane::Testing::DerIntegerContent;
    using Korvane::Testing::DerSequenceOfIntegers;

    // The length in the header stays as it was, so the added zero lies outside the sequence.
    Bytes trailing = der;
    trailing.push_back(0);
    // Spells the length in two bytes: 30 45 becomes 30 81 45. DER demands the shortest form, and a
    // P-256 signature stays below 128 bytes.
    Bytes longLength{0x30, 0x81};
    longLength.insert(longLength.end(), der.begin() + 1, der.end());
    // Replaces the two header bytes with an open length and closes with two zero bytes, a form
    // that BER allows and DER does not.
    Bytes indefinite{0x30, 0x80};
    indefinite.insert(indefinite.end(), der.begin() + 2, der.end());
    indefinite.insert(indefinite.end(), {0, 0});
    // DerIntegerContent already supplies a leading zero where the sign bit calls for one, so
    // another is superfluous whatever r is.
    Bytes paddedR = DerIntegerContent(r);
    paddedR.insert(paddedR.begin(), 0);
    // The order of the P-256 group. ECDSA requires r and s to lie between 1 and this number minus
    // one, so the order itself is the first value too large.
    const Bytes order{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                      0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
    // A 01 in front of 32 bytes makes a 33-byte number of at least 2^256, beyond what the curve's
    // fixed width can hold.
    Bytes wideR{0x01};
    wideR.insert(wideR.end(), r.begin(), r.end());

    struct Case {
        const char* name;
        Bytes signature;
    };
    // Each entry decodes properly as Base64, the empty one included, so the failure has to come
    // from verification and not from the format step. The caller sees one message whatever was
    // wrong with the signature.
    for (const Case& c : std::vector<Case>{
             {"empty", {}},
             {"fixed-width r || s", p1363},
             {"over the Base64 text", Signer().SignDer(ToBytes(Base64Encode(Payload)))},
             {"over other bytes", Signer().SignDer(ToBytes(Payload + " "))},
             {"another key's", OtherSigner().SignDer(payload)},
             {"r and s swapped", DerSequenceOfIntegers({DerIntegerContent(s), DerIntegerContent(r)})},
             {"truncated", Bytes(der.begin(), der.end() - 1)},
             {"a byte after the sequence", trailing},
             {"long-form length", longLength},
             {"indefinite length", indefinite},
             {"r with a needless zero", DerSequenceOfIntegers({paddedR, DerIntegerContent(s)})},
             {"one integer", DerSequenceOfIntegers({DerIntegerContent(r)})},
             {"three integers", DerSequenceOfIntegers({DerIntegerContent(r), DerIntegerContent(s), {0x01}})},
             {"r zero", DerSequenceOfIntegers({{0x00}, DerIntegerContent(s)})},
             {"s zero", DerSequenceOfIntegers({DerIntegerContent(r), {0x00}})},
             {"r the curve order", DerSequenceOfIntegers({DerIntegerContent(order), DerIntegerContent(s)})},
             {"r wider than the curve", DerSequenceOfIntegers({DerIntegerContent(wideR), DerIntegerContent(s)})},
             {"random bytes", ToBytes("this is no signature at all")},
         }) {
        SCOPED_TRACE(c.name);
        const std::string body = Envelope(P(), Quoted(Base64Encode(c.signature)));
        Korvane::Testing::ExpectInvalidData(BadSignature, [&] { Verify(body); });
    }
    // The proper form of the same r and s verifies: the faults above are the
    // encodings, not the numbers.
    EXPECT_EQ(Verify(Envelope(P(), Quoted(Base64Encode(der)))), payload);
}

TEST_F(VerifyMetadataTest, KeyTakesItsCurveFromTheKeyText) {
    // A larger curve than that of the shared signers, with nothing but the key text to tell
    // VerifyMetadata so.
    const TestSigner p384(Curve::P384);
    EXPECT_EQ(Verify(p384.Envelope(Payload), p384.PublicKeyText()), ToBytes(Payload));
    // The key itself imports well here, so a signature from another curve is reported as a bad
    // signature and not as a key error.
    Korvane::Testing::ExpectInvalidData(BadSignature, [&] { Verify(Signer().Envelope(Payload), p384.PublicKeyText()); });
    Korvane::Testing::ExpectInvalidData(BadSignature, [&] { Verify(p384.Envelope(Payload), Key()); });
}

TEST_F(VerifyMetadataTest, KeyTextLineEndsDoNotMatter) {
    const std::string lf = Signer().PublicKeyPem();
    std::string crlf;
    // Turns each LF into CR LF and copies the other characters, so both texts hold the same key.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // The third text drops only the final line end, after the closing marker.
    for (const std::string& pem : {lf, crlf, lf.substr(0, lf.size() - 1)}) {
        EXPECT_EQ(Verify(Signer().Envelope(Payload), Korvane::Shared::Utf8ToWide(pem)), ToBytes(Payload));
    }
}

TEST_F(VerifyMetadataTest, KeyTextWithoutAnEcKeyIsAKeyImportError) {
    const std::string pem = Signer().PublicKeyPem();
    const std::string body = Signer().Envelope(Payload);
    // The first 27 characters are the header with its line end, and 65 more are the first Base64
    // line with its own, which leaves 48 of the key's 91 bytes. Index 40 falls within that line,
    // so the asterisk damages the body and not a marker.
    for (const std::string& keyText : {
             std::string(),
             std::string("not a key"),
             pem.substr(pem.find('\n') + 1),                           // no header
             pem.substr(0, 27) + "-----END PUBLIC KEY-----\n",         // no body
             pem.substr(0, 27 + 65) + "-----END PUBLIC KEY-----\n",    // first line only
             pem.substr(0, 40) + "*" + pem.substr(41),                 // a character outside Base64
             std::string("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"),
             std::string(RsaPublicKey),
         }) {
        SCOPED_TRACE(keyText);
        try {
            // The envelope is valid and signed by the key the damaged texts were made from, so the
            // key text is the only thing that can fail.
            Verify(body, Korvane::Shared::Utf8ToWide(keyText));
            ADD_FAILURE() << "the key text was taken";
        } catch (const Error& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::KeyImport) << e.what();
            // The wording comes from the platform, so the test asks only that there is some.
            EXPECT_FALSE(e.Message().empty());
        }
    }
}
