#include "xml/xml.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/quote.h"
#include "xml/reader.h"

namespace kavri::xml {
namespace {

// Bytes the allocator has handed out. mallinfo2 is newer (glibc 2.33) than the oldest C
// library the tests run against; there mallinfo's int fields do for what is measured here.
size_t heapInUse() {
#if __GLIBC_PREREQ(2, 33)
  return mallinfo2().uordblks;
#else
  return static_cast<unsigned>(mallinfo().uordblks);
#endif
}

// What render does with texts: shows them, leaves them out of what it renders, or has the
// reader skip them (where a Text token is a fault).
enum class Texts { Shown, Dropped, Skipped };

// Renders the tokens of a document read in pieces of `chunk` bytes (0: all at once), after a
// first piece of `first` bytes when that is not 0. Adjacent texts are joined, since where
// text is split depends on the pieces.
std::string render(Mode mode, std::string_view doc, size_t chunk = 0, Limits limits = {},
                   size_t first = 0, Texts texts = Texts::Shown) {
  Reader r(mode, limits);
  if (texts == Texts::Skipped) r.SkipText();
  std::string out, text;
  size_t fed = 0;
  auto flushText = [&] {
    if (!text.empty() && texts == Texts::Shown) out += Quote(text);
    if (!text.empty() && texts == Texts::Skipped) out += "TEXT NOT SKIPPED";
    text.clear();
  };
  for (;;) {
    Result<Token> t = r.Next();
    if (!t) {
      flushText();
      return out + "ERR " + t.error().message();
    }
    switch (t->kind) {
      case Kind::NeedInput: {
        if (fed == doc.size()) {
          r.Finish();
          break;
        }
        size_t n = fed == 0 && first != 0 ? std::min(first, doc.size())
                   : chunk == 0           ? doc.size() - fed
                                          : std::min(chunk, doc.size() - fed);
        r.Feed(doc.substr(fed, n));
        fed += n;
        break;
      }
      case Kind::Text:
        text.append(t->text);
        break;
      case Kind::StartTag:
        flushText();
        out += "<" + std::string(t->name);
        for (const Attr& a : t->attrs) out += " " + std::string(a.name) + "=" + Quote(a.value);
        out += ">";
        break;
      case Kind::EndTag:
        flushText();
        out += "</" + std::string(t->name) + ">";
        break;
      case Kind::End:
        flushText();
        return out;
    }
  }
}

// The same, with every tag read byte by byte: what reading tags whole must agree with.
std::string renderBytewise(Mode mode, std::string_view doc, Limits limits = {}) {
  detail::readTagsWhole = false;
  std::string out = render(mode, doc, 0, limits);
  detail::readTagsWhole = true;
  return out;
}

struct Case {
  const char* doc;
  const char* want;
};

void checkTable(Mode mode, std::span<const Case> cases) {
  for (const Case& c : cases) {
    std::string want = c.want;
    if (size_t at = want.find("ERR "); at != std::string::npos)
      want.insert(at + 4, "XML syntax error on ");
    // The same tokens and the same error whatever the pieces the bytes arrive in.
    for (size_t chunk : {0, 1, 2, 3, 7, 64}) {
      EXPECT_EQ(render(mode, c.doc, chunk), want) << Quote(c.doc) << " in pieces of " << chunk;
    }
    // Cut once anywhere: a tag may be whole in the buffer, or end exactly where it ends, or
    // be cut in any place, an attribute or a reference included.
    const std::string_view doc = c.doc;
    for (size_t cut = 1; cut < doc.size(); ++cut) {
      EXPECT_EQ(render(mode, doc, 0, {}, cut), want) << Quote(doc) << " cut at " << cut;
    }
    EXPECT_EQ(renderBytewise(mode, doc), want) << Quote(doc) << " byte by byte";
    // Skipped texts are still read: the same tags and the same error.
    for (size_t chunk : {0, 1, 7}) {
      EXPECT_EQ(render(mode, doc, chunk, {}, 0, Texts::Skipped),
                render(mode, doc, chunk, {}, 0, Texts::Dropped))
          << Quote(doc) << " with texts skipped, in pieces of " << chunk;
    }
  }
}

const Case kStrict[] = {
    {R"(<a x="1" y='2'>t</a>)", R"(<a x="1" y="2">"t"</a>)"},
    {R"(<a><b c = "d"/><e  /></a>)", R"(<a><b c="d"></b><e></e></a>)"},
    {R"(<a x="]]>" y='a]"b' z = '1'/>)", R"(<a x="]]>" y="a]\"b" z="1"></a>)"},
    {R"(<a x="&lt;&amp;&#65;&#x42;&quot;&apos;&gt;">&lt;&#x10FFFF;&#9;</a>)",
     R"(<a x="<&AB\"'>">"<\U0010ffff\t"</a>)"},
    {"<a x='1\r\n2'>x\r\ny\rz\r</a>", R"(<a x="1\n2">"x\ny\nz\n"</a>)"},
    {R"(<?xml version="1.0" encoding="utf-8" standalone="yes"?>)"
     R"(<!DOCTYPE a [<!ENTITY e "<x>"> <!-- ]> --> <!ATTLIST a b CDATA '>'>]>)"
     "\n<!-- c - d --><?pi data ? >?><a>&amp;<!--x--></a>\n<?after?><!--y-->",
     R"("\n"<a>"&"</a>"\n")"},
    {"<a><![CDATA[<&amp;]]]]><![CDATA[]]></a>", R"(<a>"<&amp;]]"</a>)"},
    {R"(<p:a xmlns:p="u"><p:b p:c="1"/></p:a>)", R"(<p:a xmlns:p="u"><p:b p:c="1"></p:b></p:a>)"},
    {"\xEF\xBB\xBF<?xml version='1.0'?><a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</a>",
     "<a>\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"</a>"},
    {"<a></a >", "<a></a>"},
    // Well-formedness errors.
    {"<a><b></a>", R"(<a><b>ERR line 1: element "b" closed by "a")"},
    {"<a>\n\n<b>\n</a>", R"(<a>"\n\n"<b>"\n"ERR line 4: element "b" closed by "a")"},
    {"<a>&nbsp;</a>", R"(<a>ERR line 1: undefined entity "&nbsp;")"},
    {"<a>AT&T</a>", R"(<a>ERR line 1: malformed reference "&T")"},
    {"<a>&#0;</a>", R"(<a>ERR line 1: malformed reference "&#0;")"},
    {"<a>&#xD800;</a>", R"(<a>ERR line 1: malformed reference "&#xD800;")"},
    {"<a x='&e;'/>", R"(ERR line 1: undefined entity "&e;")"},
    {R"(<?xml version="1.1"?><a/>)", R"(ERR line 1: unsupported XML version "1.1")"},
    {R"(<?xml version="1.0" encoding="ISO-8859-1"?><a/>)",
     R"(ERR line 1: unsupported encoding "ISO-8859-1")"},
    {R"(<?xml encoding="UTF-8"?><a/>)", "ERR line 1: XML declaration without a version"},
    {R"( <?xml version="1.0"?><a/>)",
     R"(" "ERR line 1: XML declaration not at the start of the document)"},
    {"<a x=1/>", R"(ERR line 1: value of attribute "x" is not quoted)"},
    {"<a x/>", R"(ERR line 1: attribute "x" has no value)"},
    {R"(<a x="1"y="2"/>)", R"(ERR line 1: missing white space before an attribute in tag "a")"},
    {R"(<a x="1" y="" x="2"/>)", R"(<a x="1" y="" x="2"></a>)"},  // each in its place
    {R"(<a x="<"/>)", R"(ERR line 1: "<" in an attribute value)"},
    {"<a><b>", R"(<a><b>ERR line 1: unexpected end of document: element "b" is not closed)"},
    {R"(<a x="1)", "ERR line 1: unexpected end of document inside a tag"},
    {"<a></a", "<a>ERR line 1: unexpected end of document inside an end tag"},
    {"<a><!-- x", "<a>ERR line 1: unexpected end of document inside a comment"},
    {"<a><![CDATA[x", "<a>ERR line 1: unexpected end of document inside a CDATA section"},
    {"<!DOCTYPE a [ <!ENTITY x '>]>' > ",
     "ERR line 1: unexpected end of document inside a "
     "document type declaration"},
    {"<a/><", "<a></a>ERR line 1: unexpected end of document after \"<\""},
    {"<a/>x", R"(<a></a>ERR line 1: text outside the root element: "x")"},
    {"x<a/>", R"(ERR line 1: text outside the root element: "x")"},
    {"<a/><b/>", R"(<a></a>ERR line 1: element "b" after the root element)"},
    // No root element: an empty document, not a fault.
    {"", ""},
    {" \n<!-- only -->\n", R"(" \n\n")"},
    {"<?xml version=\"1.0\"?>", ""},
    {"</a>", R"(ERR line 1: unexpected end tag "a")"},
    {"<a>\x01</a>", R"(<a>ERR line 1: illegal character "\x01")"},
    {"<a>\xFF</a>", "<a>ERR line 1: invalid UTF-8"},
    {"<a>\xC0\x80</a>", "<a>ERR line 1: invalid UTF-8"},
    {"<a>\xED\xA0\x80</a>", "<a>ERR line 1: invalid UTF-8"},
    {"<a>\xEF\xBF\xBE</a>", "<a>ERR line 1: invalid UTF-8"},
    {"<a>\xE2\x82</a>", "<a>ERR line 1: invalid UTF-8"},
    {"<a\xFF/>", "ERR line 1: invalid UTF-8 in a name"},
    {"<a><!-- a -- b --></a>", R"(<a>ERR line 1: "--" in a comment)"},
    {"<a>]]></a>", R"(<a>ERR line 1: "]]>" in text)"},
    {"<a><!ELEMENT a ANY></a>", R"(<a>ERR line 1: unknown markup "<!ELEMENT")"},
    {"<a/><!DOCTYPE a>",
     "<a></a>ERR line 1: document type declaration not before the root element"},
    {"<?XmL x?><a/>", R"(ERR line 1: reserved processing instruction target "XmL")"},
    {"< a/>", R"(ERR line 1: unexpected " " after "<")"},
    {"<a x='1' / >", R"(ERR line 1: unexpected "/" in tag "a")"},
    {"<a></a x='1'>", R"(<a>ERR line 1: unexpected "x" in end tag "a")"},
    {"<a></>", R"(<a>ERR line 1: expected an element name after "</")"},
    // Tags read whole in one step when plain, and what makes one not plain: references,
    // other quotes and white space, ">" or non-ASCII bytes in a value, faults.
    {R"(<r a="1" bb="two"><e x="" y="z"/><e  x="1" /></r>)",
     R"(<r a="1" bb="two"><e x="" y="z"></e><e x="1"></e></r>)"},
    {R"(<a v="it's ] a/b=c:d" w="'"/>)", R"(<a v="it's ] a/b=c:d" w="'"></a>)"},
    {R"(<a v="x>y" w="1"/>)", R"(<a v="x>y" w="1"></a>)"},
    {R"(<a x="1" y="&amp;&#x41;" z="2"/>)", R"(<a x="1" y="&A" z="2"></a>)"},
    {"<a x=\"1\"\ty=\"2\"\n\rz=\"3\"/>", R"(<a x="1" y="2" z="3"></a>)"},
    {"<a x=\"\xC3\xA9\" \xC3\xA9=\"1\"/>", "<a x=\"\xC3\xA9\" \xC3\xA9=\"1\"></a>"},
    {R"(<a x="1" y="&bad;"/>)", R"(ERR line 1: undefined entity "&bad;")"},
    {"<a x=\"1\"\n y=\"2\" y/>", R"(ERR line 2: attribute "y" has no value)"},
    {R"(<a x="1" y="<"/>)", R"(ERR line 1: "<" in an attribute value)"},
    {"<a x=\"1\" y=\"\x01\"/>", R"(ERR line 1: illegal character "\x01")"},
    {R"(<a x="1" 1y="2"/>)", R"(ERR line 1: unexpected "1" in tag "a")"},
    {R"(<a x="1" y!="2"/>)", R"(ERR line 1: attribute "y" has no value)"},
    {R"(<a x="1" y="2"/ >)", R"(ERR line 1: unexpected "/" in tag "a")"},
    {R"(<a x="1" y=2/>)", R"(ERR line 1: value of attribute "y" is not quoted)"},
    {R"(<a x="1" y="2)", "ERR line 1: unexpected end of document inside a tag"},
    {R"(<a x="1" y="2>)", "ERR line 1: unexpected end of document inside a tag"},
    {R"(<a x="1")", "ERR line 1: unexpected end of document inside a tag"},
    {R"(<a><b x="1"></b></a ><c/>)",
     R"(<a><b x="1"></b></a>ERR line 1: element "c" after the root element)"},
    {"<ab><a></ab>", R"(<ab><a>ERR line 1: element "a" closed by "ab")"},
    {"<a><ab></a>", R"(<a><ab>ERR line 1: element "ab" closed by "a")"},
    // Bytes of the document in a message are quoted: a C1 control (U+009B) and an escape.
    {"<a></b\xC2\x9B>", R"(<a>ERR line 1: element "a" closed by "b\u009b")"},
    {"<a>\x1b[31m</a>", R"(<a>ERR line 1: illegal character "\x1b")"},
};

// The classifiers that look at sixteen bytes at a time (when built with them) against the
// byte tables, for every byte value at every place in and across a block.
TEST(Xml, ByteClassesMatchTheTables) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const auto u = static_cast<unsigned char>(b);
    for (size_t at = 1; at < 40; ++at) {
      std::string name = std::string(at, 'n') + c + std::string(40, 'n');
      detail::NameScan scan = detail::scanName(name.data(), 0, name.size());
      EXPECT_EQ(scan.end, detail::kNameChar[u] ? name.size() : at) << b << " at " << at;
      EXPECT_EQ(scan.colon, c == ':' ? at : std::string_view::npos) << b << " at " << at;
      EXPECT_EQ(scan.wide, b >= 0x80) << b << " at " << at;
      std::string text = std::string(at, 'v') + c + std::string(40, 'v');
      const auto* t = reinterpret_cast<const unsigned char*>(text.data());
      EXPECT_EQ(detail::skipPlain<true>(t, 0, text.size()),
                detail::kValueStop[u] ? at : text.size())
          << b << " at " << at;
      EXPECT_EQ(detail::skipPlain<false>(t, 0, text.size()), detail::kSpecial[u] ? at : text.size())
          << b << " at " << at;
    }
    // Sixteen bytes at a time when all 64 are present, else byte by byte.
    for (size_t at = 0; at < 64; ++at) {
      std::string tag(64, 'n');
      tag[at] = c;
      for (size_t n : {size_t{64}, at + 1}) {
        const detail::TagBits bits = detail::tagBits(tag.data(), n);
        const uint64_t one = uint64_t{1} << at;
        EXPECT_EQ(bits.quote, c == '"' ? one : 0) << b << " at " << at << " of " << n;
        EXPECT_EQ(bits.close, c == '>' ? one : 0) << b << " at " << at << " of " << n;
        EXPECT_EQ(bits.unusual, detail::kTagUnusual[u] ? one : 0) << b << " at " << at;
        EXPECT_EQ(bits.colon, c == ':' ? one : 0) << b << " at " << at << " of " << n;
      }
    }
  }
}

// A start tag is read whole from bit sets of 64 bytes each: its ">", its quotes and any byte
// that needs a closer look count wherever they fall, in the first word, on the border of
// two, or past the longest tag read that way, and in a tag cut anywhere.
TEST(Xml, StartTagsWhereverTheirBytesFall) {
  std::vector<size_t> lengths;
  for (size_t k = 0; k < 140; ++k) lengths.push_back(k);
  for (size_t k = 495; k < 520; ++k) lengths.push_back(k);
  struct Inner {
    std::string_view bytes, shown;  // in the value, and as the value reads
    std::string_view err;           // or the error
  };
  const Inner inners[] = {
      {"&amp;", "&", ""},
      {">", ">", ""},
      {"\t", "\t", ""},
      {"\xC3\xA9", "\xC3\xA9", ""},
      {"<", "", R"("<" in an attribute value)"},
      {"\x01", "", R"(illegal character "\x01")"},
  };
  for (size_t k : lengths) {
    const std::string pad(k, 'v');
    const std::string plain = R"(<a x=")" + pad + R"(" y="1"/>)";
    for (size_t chunk : {0, 16, 64}) {
      EXPECT_EQ(render(Mode::Strict, plain, chunk), R"(<a x=")" + pad + R"(" y="1"></a>)")
          << k << " in pieces of " << chunk;
    }
    EXPECT_EQ(render(Mode::Strict, R"(<a y="1" x=")" + pad + R"("/>)"),
              R"(<a y="1" x=")" + pad + R"("></a>)")
        << k;
    EXPECT_EQ(render(Mode::Strict, "<a" + std::string(k, ' ') + R"(y="1"/>)"),
              k == 0 ? "ERR XML syntax error on line 1: missing white space before an attribute in "
                       "tag \"ay\""
                     : R"(<a y="1"></a>)")
        << k;
    for (const Inner& in : inners) {
      const std::string doc = R"(<a x=")" + pad + std::string(in.bytes) + R"(" y="1"/>)";
      const std::string got = render(Mode::Strict, doc);
      if (in.err.empty()) {
        EXPECT_EQ(got, "<a x=" + Quote(pad + std::string(in.shown)) + R"( y="1"></a>)")
            << k << " " << Quote(in.bytes);
      } else {
        EXPECT_EQ(got, "ERR XML syntax error on line 1: " + std::string(in.err))
            << k << " " << Quote(in.bytes);
      }
      EXPECT_EQ(render(Mode::Strict, doc, 0, {}, doc.size() - 3), got) << k;
      EXPECT_EQ(renderBytewise(Mode::Strict, doc), got) << k;
    }
  }
}

TEST(XmlStrict, Table) { checkTable(Mode::Strict, kStrict); }

const Case kLenient[] = {
    {"<r><b></r>", "<r><b></b></r>"},
    {"<a><b><c>t</a>x", R"(<a><b><c>"t"</c></b></a>"x")"},
    {R"(<releases><release version="1" upgrade_allowed_from="0">)"
     R"(<build config="c" os_arch="x"></release></releases>)",
     R"(<releases><release version="1" upgrade_allowed_from="0">)"
     R"(<build config="c" os_arch="x"></build></release></releases>)"},
    {"<a></a></b>", R"(<a></a>ERR line 1: unexpected end tag "b")"},
    {"<a>\n</b>", R"(<a>"\n"</a>ERR line 2: unexpected end tag "b")"},
    {R"(<a x="&nbsp;&amp;&#xZZ;&">AT&T &foo; &#0; &;&</a>)",
     R"(<a x="&nbsp;&&#xZZ;&">"AT&T &foo; &#0; &;&"</a>)"},
    {"<a>&thisnameismuchtoolongtobeanentity;&amp;</a>",
     R"(<a>"&thisnameismuchtoolongtobeanentity;&"</a>)"},
    {R"(<a x=1 y=a/b.inf3 z=q"r w='s' v=/>)", R"(<a x="1" y="a/b.inf3" z="q\"r" w="s" v=""></a>)"},
    {"<a x=https://h/p?q=1&amp;r=2>", R"(<a x="https://h/p?q=1&r=2">ERR line 1: unexpected )"
                                      R"(end of document: element "a" is not closed)"},
    {"<a x y = 2 z>", R"(<a x="x" y="2" z="z">ERR line 1: unexpected end of document: element )"
                      R"("a" is not closed)"},
    {R"(<a x="1"y="2"/>)", R"(<a x="1" y="2"></a>)"},
    {"t<a/><b/>u", R"("t"<a></a><b></b>"u")"},
    {"", ""},
    {R"(<?xml version="1.0" encoding="UTF-8"?><a/>)", "<a></a>"},
    {R"(<?xml version="2.0"?><a/>)", R"(ERR line 1: unsupported XML version "2.0")"},
    {R"(<?xml version="1.0" encoding="latin1"?><a/>)",
     R"(ERR line 1: unsupported encoding "latin1")"},
    {"<a/><?xml version='1.0' encoding='UTF-16'?>",
     R"(<a></a>ERR line 1: unsupported encoding "UTF-16")"},
    {"<a><!ELEMENT a (b|c)><!unknown x></a>", "<a></a>"},
    {"<a>\x01</a>", R"(<a>ERR line 1: illegal character "\x01")"},
    {"<a x='<'/>", R"(ERR line 1: "<" in an attribute value)"},
    {"<a>]]></a>", R"(<a>"]]>"</a>)"},
    {R"(<a x="1" y="&bad;" z="&amp;"/>)", R"(<a x="1" y="&bad;" z="&"></a>)"},
    {R"(<a x="1" y z=2/>)", R"(<a x="1" y="y" z="2"></a>)"},
    {R"(<a x="1"  y = "2"/>)", R"(<a x="1" y="2"></a>)"},
    {R"(<r><ab><a></ab></r>)", R"(<r><ab><a></a></ab></r>)"},
};

TEST(XmlLenient, Table) { checkTable(Mode::Lenient, kLenient); }

TEST(Xml, LocalNamesDropThePrefix) {
  Reader r(Mode::Strict);
  r.Feed(R"(<p:release xmlns:p="u" p:version="1" :odd="2" tail:="3"/>)");
  r.Finish();
  Result<Token> t = r.Next();
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->name, "p:release");
  EXPECT_EQ(t->local, "release");
  ASSERT_EQ(t->attrs.size(), 4u);
  EXPECT_EQ(t->attrs[0].local, "p");
  EXPECT_EQ(t->attrs[1].local, "version");
  EXPECT_EQ(t->attrs[2].local, ":odd");
  EXPECT_EQ(t->attrs[3].local, "tail:");
  t = r.Next();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kind, Kind::EndTag);
  EXPECT_EQ(t->local, "release");
  EXPECT_EQ(r.Next()->kind, Kind::End);
  EXPECT_EQ(r.Next()->kind, Kind::End);
}

// Names and values are scanned many bytes at a time: whatever byte ends them or needs a
// closer look must count wherever it falls, near the start or past the first sixteen bytes.
TEST(Xml, LongNamesAndValuesWhereverTheirBytesFall) {
  for (size_t k = 0; k < 40; ++k) {
    const std::string pad(k, 'x');
    const std::string tag = "p" + pad + ":t" + pad;
    const std::string attr = "a" + pad + ":n" + pad;
    const std::string doc = "<" + tag + " " + attr + "=\"v" + pad + "&amp;" + pad + "\" w" + pad +
                            "\xC3\xA9=\"" + pad + "\"/>";
    Reader r(Mode::Strict);
    r.Feed(doc);
    r.Finish();
    Result<Token> t = r.Next();
    ASSERT_TRUE(t) << k << ": " << t.error().message();
    EXPECT_EQ(t->name, tag) << k;
    EXPECT_EQ(t->local, "t" + pad) << k;
    ASSERT_EQ(t->attrs.size(), 2u) << k;
    EXPECT_EQ(t->attrs[0].name, attr) << k;
    EXPECT_EQ(t->attrs[0].local, "n" + pad) << k;
    EXPECT_EQ(t->attrs[0].value, "v" + pad + "&" + pad) << k;
    EXPECT_EQ(t->attrs[1].name, "w" + pad + "\xC3\xA9") << k;
    EXPECT_EQ(t->attrs[1].value, pad) << k;

    EXPECT_EQ(render(Mode::Strict, "<a x=\"" + pad + "<\"/>"),
              "ERR XML syntax error on line 1: \"<\" in an attribute value")
        << k;
    EXPECT_EQ(render(Mode::Strict, "<a" + pad + "\xFF/>"),
              "ERR XML syntax error on line 1: invalid UTF-8 in a name")
        << k;
    EXPECT_EQ(render(Mode::Strict, "<a>" + pad + "\r\n" + pad + "</a>"),
              "<a>" + Quote(pad + "\n" + pad) + "</a>")
        << k;
  }
}

// The white space before a tag is found in steps of several bytes: every length, with the
// step's end anywhere in it, must give the same text as a byte-by-byte reading.
TEST(Xml, WhiteSpaceBeforeTagsOfEveryLength) {
  for (size_t k = 0; k < 70; ++k) {
    std::string ws;
    for (size_t i = 0; i < k; ++i) ws += " \n\t "[i % 4];
    const std::string shown = ws.empty() ? "" : Quote(ws);
    EXPECT_EQ(render(Mode::Strict, "<a>" + ws + "</a>"), "<a>" + shown + "</a>") << k;
    EXPECT_EQ(render(Mode::Strict, "<a>" + ws + "x</a>"), "<a>" + Quote(ws + "x") + "</a>") << k;
    EXPECT_EQ(render(Mode::Strict, "<a>" + ws + "\r\n" + ws + "</a>"),
              "<a>" + Quote(ws + "\n" + ws) + "</a>")
        << k;
    EXPECT_EQ(render(Mode::Strict, "<a>" + ws + "&amp;</a>"), "<a>" + Quote(ws + "&") + "</a>")
        << k;
    const std::string line = std::to_string(1 + std::count(ws.begin(), ws.end(), '\n'));
    EXPECT_TRUE(render(Mode::Strict, "<a>" + ws + "\x01</a>")
                    .starts_with("<a>ERR XML syntax error on line " + line + ":"))
        << k;
    for (size_t chunk : {1, 7, 16}) {
      EXPECT_EQ(render(Mode::Strict, "<a>" + ws + "<b></b></a>", chunk),
                "<a>" + shown + "<b></b></a>")
          << k << " " << chunk;
    }
  }
}

// Line feeds are counted many bytes a step, in counters that must be summed before they
// wrap: nothing but line feeds, and one line feed anywhere, at every length.
TEST(Xml, LineFeedsCountedAtEveryLengthAndDensity) {
  for (size_t n : {0, 1, 15, 16, 17, 63, 64, 65, 127, 300, 4032, 4033, 16320, 16384, 100000}) {
    EXPECT_EQ(detail::countLines(std::string(n, '\n')), n) << n;
    for (size_t at = n >= 130 ? n - 130 : 0; at < n; ++at) {
      std::string s(n, 'x');
      s[at] = '\n';
      ASSERT_EQ(detail::countLines(s), 1u) << n << " at " << at;
    }
  }
}

TEST(Xml, LineNumbersCountWhatWasAlreadyDropped) {
  std::string doc = "<a>";
  for (int i = 0; i < 5000; ++i) doc += "<b x='1'>\n\n</b>\r\n";
  doc += "\n<c></a>";
  for (size_t chunk : {0, 5, 4096}) {
    EXPECT_TRUE(render(Mode::Strict, doc, chunk)
                    .ends_with(R"(ERR XML syntax error on line 15002: element "c" closed by "a")"))
        << chunk;
  }
}

TEST(Xml, ErrorsAreSticky) {
  Reader r(Mode::Strict);
  r.Feed("<a></b>");
  EXPECT_EQ(r.Next()->kind, Kind::StartTag);
  Result<Token> first = r.Next();
  ASSERT_FALSE(first);
  r.Feed("</a>");
  Result<Token> again = r.Next();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), first.error().message());
}

TEST(Xml, PullModeReadsFromTheSourceAndPassesItsErrorOn) {
  std::string doc = "<a>" + std::string(200000, 'x') + "</a>";
  size_t at = 0;
  Reader r(Mode::Strict, [&](char* buf, size_t cap) -> Result<size_t> {
    size_t n = std::min<size_t>({cap, doc.size() - at, 1000});
    std::copy_n(doc.data() + at, n, buf);
    at += n;
    return n;
  });
  size_t textBytes = 0;
  for (;;) {
    Result<Token> t = r.Next();
    ASSERT_TRUE(t) << t.error().message();
    ASSERT_NE(t->kind, Kind::NeedInput);
    if (t->kind == Kind::Text) textBytes += t->text.size();
    if (t->kind == Kind::End) break;
  }
  EXPECT_EQ(textBytes, 200000u);

  Reader broken(Mode::Lenient, [](char*, size_t) -> Result<size_t> {
    return Fail("read body: connection reset by peer");
  });
  Result<Token> t = broken.Next();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "read body: connection reset by peer");
}

TEST(Xml, LimitsStopHostileDocuments) {
  Limits small;
  small.maxTokenBytes = 256;
  small.maxDepth = 8;
  small.maxAttributes = 3;
  const Case cases[] = {
      {"<a><a><a><a><a><a><a><a><a>", "ERR line 1: elements nested deeper than 8 levels"},
      {"<a x='1' y='2' z='3' w='4'/>", R"(ERR line 1: more than 3 attributes in tag "a")"},
      {R"(<a x="1" y="2" z="3" w="4"/>)", R"(ERR line 1: more than 3 attributes in tag "a")"},
  };
  for (Mode mode : {Mode::Strict, Mode::Lenient}) {
    for (const Case& c : cases) {
      std::string got = render(mode, c.doc, 0, small);
      EXPECT_NE(got.find(std::string("XML syntax error on ") + (c.want + 4)), std::string::npos)
          << got;
    }
    Limits tiny;
    tiny.maxTokenBytes = 1;
    std::string text = "<a>" + std::string(1000, 't') + "&amp;</a>";
    EXPECT_EQ(render(mode, text, 3, tiny), "<a>\"" + std::string(1000, 't') + "&\"</a>");
    EXPECT_EQ(render(mode, text, 3, tiny, 0, Texts::Skipped), "<a></a>");
    std::string huge = "<a x='" + std::string(300, 'v') + "'/>";
    EXPECT_EQ(render(mode, huge, 5, small),
              "ERR XML syntax error on line 1: tag longer than 256 bytes");
    EXPECT_EQ(render(mode, huge, 0, small),
              "ERR XML syntax error on line 1: tag longer than 256 bytes");
    EXPECT_EQ(render(mode, R"(<a x="1" y="2" z="3"/>)", 0, small), R"(<a x="1" y="2" z="3"></a>)");
    // Up to the limit a tag is read, whole or not; one byte more is too long.
    for (size_t max : {200, 256}) {
      Limits limits;
      limits.maxTokenBytes = max;
      for (size_t length = max - 5; length <= max + 5; ++length) {
        const std::string value(length - 9, 'v');  // <a x="VALUE"/>
        for (size_t chunk : {0, 100}) {
          const std::string doc = "<a x=\"" + value + "\"/><!-- after -->";
          EXPECT_EQ(render(mode, doc, chunk, limits), renderBytewise(mode, doc, limits)) << length;
          EXPECT_EQ(render(mode, doc, chunk, limits),
                    length <= max
                        ? "<a x=\"" + value + "\"></a>"
                        : Format("ERR XML syntax error on line 1: tag longer than %d bytes", max))
              << length << " " << chunk;
        }
      }
    }
    std::string longEnd = "<a></" + std::string(300, 'v') + ">";
    EXPECT_EQ(render(mode, longEnd, 7, small),
              "<a>ERR XML syntax error on line 1: tag longer than 256 bytes");
  }
}

// Long text, CDATA, comments and document type declarations pass through in bounded memory.
TEST(Xml, LongConstructsStreamInBoundedMemory) {
  const std::string piece = "ab&amp;c\r\n\xC3\xA9]]";
  struct Long {
    const char* open;
    const char* close;
    size_t lenientBytes, strictBytes;  // text delivered per piece
  };
  const Long kinds[] = {
      {"", "", 9, 7},
      {"<![CDATA[", "]]>", 13, 13},
      {"<!--", "-->", 0, 0},
      {"<?pi ", "?>", 0, 0},
  };
  for (Mode mode : {Mode::Lenient, Mode::Strict}) {
    for (const Long& k : kinds) {
      Limits limits;
      limits.maxTokenBytes = 4096;
      Reader r(mode, limits);
      r.Feed("<root>");
      r.Feed(k.open);
      size_t before = heapInUse();
      size_t peak = 0, textBytes = 0;
      const size_t rounds = 20000;  // 300 kB
      for (size_t i = 0; i <= rounds; ++i) {
        if (i < rounds) {
          // Strict text may not hold "]]>", which two pieces in a row would make.
          r.Feed(mode == Mode::Strict && !*k.open ? "ab&amp;c\r\n\xC3\xA9" : piece);
        } else {
          r.Feed(k.close);
          r.Feed("</root>");
          r.Finish();
        }
        for (;;) {
          Result<Token> t = r.Next();
          ASSERT_TRUE(t) << t.error().message();
          if (t->kind == Kind::NeedInput || t->kind == Kind::End) break;
          if (t->kind == Kind::Text) textBytes += t->text.size();
        }
        peak = std::max(peak, heapInUse());
      }
      EXPECT_LT(peak - before, 64u << 10) << k.open;
      EXPECT_EQ(textBytes, rounds * (mode == Mode::Strict ? k.strictBytes : k.lenientBytes))
          << k.open;
      EXPECT_EQ(r.Next()->kind, Kind::End);
    }
  }
}

}  // namespace
}  // namespace kavri::xml
