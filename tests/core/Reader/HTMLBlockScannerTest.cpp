#include "core/Reader/HTMLBlockScanner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillora {
namespace {

using Kind = ReaderSegment::Kind;

std::vector<std::string> blockTexts(const std::string& html) {
    std::vector<std::string> texts;
    for (const auto& block : HTMLBlockScanner::scan(html).blocks)
        texts.push_back(block.text);
    return texts;
}

using Texts = std::vector<std::string>;

TEST(HTMLBlockScanner, collectsTextOnlyInsideBlocks) {
    struct Case {
        std::string html;
        Texts blocks;
    };
    const std::vector<Case> cases = {
        {"<div>loose text</div>", {}},
        {"<p>one<p>two", {"one", "two"}},
        {"<p>before<div>inside</div>after", {"before"}},
        {"<ul><li>outer\n<ul><li>inner</li></ul></li></ul>", {"outer inner"}},
        {"<ul><li>first<li>second</ul>", {"first", "second"}},
        {"<p>a&nbsp;b</p>", {"a b"}},
        {"<p>&#x4E2D;&#20013;</p>", {"中中"}},
        {"<p>&#xD800; &bogus; &amp;</p>", {"&#xD800; &bogus; &"}},
        {"<p>&abcdefghijkl; x</p>", {"&abcdefghijkl; x"}},
        {"<p/>text after", {"text after"}},
        {"<div/>text after", {}},
        {"<p>a<br>b</p>", {"a b"}},
        {"<p>  lots \n of\t space  </p>", {"lots of space"}},
        {"<p>x<script>var s = '<p>no</p>';</SCRIPT>y</p>", {"xy"}},
        {"<style>p{}</style><p>styled</p>", {"styled"}},
        {"<nav><p>menu</p></nav><p>body</p>", {"body"}},
        {"<header><h1>site</h1></header><h2>Title</h2>", {"Title"}},
        {"<!-- <p>hidden</p> --><p>shown</p>", {"shown"}},
        {"<![CDATA[<p>data</p>]]><p>after</p>", {"after"}},
        {"<!DOCTYPE html><?xml version='1.0'?><p>doc</p>", {"doc"}},
        {"<p>1 < 2 and <3</p>", {"1 < 2 and <3"}},
        {"<p title='a>b'>quoted</p>", {"quoted"}},
        {"<P>Upper</P>", {"Upper"}},
        {"<p>unclosed", {"unclosed"}},
        {"<p>x</span>y</p>", {"xy"}},
        {"<p>never closed <!-- comment", {"never closed"}},
        {"<h3>标题</h3><blockquote>引文</blockquote>", {"标题", "引文"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(blockTexts(c.html), c.blocks) << c.html;
}

TEST(HTMLBlockScanner, kindsLinksMainContentAndCode) {
    const auto result =
        HTMLBlockScanner::scan("<h2>Head</h2><main><p>in <a href='x'>link text</a></p></main>"
                               "<p role = \"main\">self</p><blockquote>q</blockquote><li>item</li>"
                               "<pre>\n  line 1<br>  line 2\n\n</pre>");
    ASSERT_EQ(result.blocks.size(), 6u);
    EXPECT_EQ(result.blocks[0].kind, Kind::heading(2));
    EXPECT_FALSE(result.blocks[0].insideSemantic);
    EXPECT_EQ(result.blocks[1].text, "in link text");
    EXPECT_EQ(result.blocks[1].linkTextLength, 9u);
    EXPECT_TRUE(result.blocks[1].insideSemantic);
    EXPECT_TRUE(result.blocks[2].insideSemantic);
    EXPECT_EQ(result.blocks[3].kind, Kind::quote());
    EXPECT_EQ(result.blocks[4].kind, Kind::listItem());
    EXPECT_EQ(result.blocks[5].kind, Kind::code());
    EXPECT_EQ(result.blocks[5].text, "  line 1\n  line 2");
}

TEST(HTMLBlockScanner, titleIsTheFirstNonBlankTitleOutsideSkippedElements) {
    EXPECT_EQ(HTMLBlockScanner::scan("<title> A  &amp; B </title><title>Later</title>").title,
              "A & B");
    EXPECT_EQ(HTMLBlockScanner::scan("<title> </title><title>Second</title>").title, "Second");
    EXPECT_EQ(HTMLBlockScanner::scan("<svg><title>icon</title></svg><p>x</p>").title, std::nullopt);
    EXPECT_EQ(HTMLBlockScanner::scan("<p>none</p>").title, std::nullopt);
}

std::string paragraph(std::size_t characters, char letter = 'a') {
    return "<p>" + std::string(characters, letter) + ".</p>";
}

TEST(WebArticleExtractor, mainContentThresholdAndBoilerplate) {
    // 199 characters of prose inside the article: every block of the page is used.
    const std::string outside = "<p>" + std::string(150, 'o') + ".</p>";
    auto all = WebArticleExtractor::extract(outside + "<article>" + paragraph(198) + "</article>");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->segments.size(), 2u);
    auto mainOnly =
        WebArticleExtractor::extract(outside + "<article>" + paragraph(199) + "</article>");
    ASSERT_TRUE(mainOnly);
    ASSERT_EQ(mainOnly->segments.size(), 1u);
    EXPECT_EQ(mainOnly->segments[0].text, std::string(199, 'a') + ".");

    const std::string filler = paragraph(150);
    const auto segmentsOf = [&](const std::string& body) {
        std::vector<std::string> texts;
        if (auto article = WebArticleExtractor::extract(filler + body))
            for (std::size_t i = 1; i < article->segments.size(); ++i)
                texts.push_back(article->segments[i].text);
        return texts;
    };
    const std::string links30 =
        "<li>" + std::string(30, 'w') + "<a>" + std::string(30, 'l') + "</a></li>";
    const std::string links29 =
        "<li>" + std::string(31, 'w') + "<a>" + std::string(29, 'l') + "</a></li>";
    EXPECT_EQ(segmentsOf(links30), Texts{});
    EXPECT_EQ(segmentsOf(links29).size(), 1u);
    EXPECT_EQ(segmentsOf("<p><a>" + std::string(80, 'k') + "</a></p>").size(), 1u);
    EXPECT_EQ(segmentsOf("<p>seven c</p>"), Texts{});
    EXPECT_EQ(segmentsOf("<p>六个字符好。</p>"), Texts{"六个字符好。"});
    EXPECT_EQ(segmentsOf("<h2>abc</h2>"), Texts{"abc"});
}

TEST(WebArticleExtractor, sizeTitleAndCode) {
    EXPECT_FALSE(WebArticleExtractor::extract("<p>" + std::string(118, 'x') + ".</p>"));
    EXPECT_TRUE(WebArticleExtractor::extract("<p>" + std::string(119, 'x') + ".</p>"));
    // Code does not count toward the minimum.
    EXPECT_FALSE(WebArticleExtractor::extract("<p>" + std::string(60, 'x') + ".</p><pre>" +
                                              std::string(500, 'c') + "</pre>"));

    const std::string body = paragraph(150);
    EXPECT_EQ(WebArticleExtractor::extract("<h1>Main heading</h1>" + body)->title, "Main heading");
    EXPECT_EQ(WebArticleExtractor::extract("<h2>Sub heading</h2>" + body)->title, std::nullopt);
    EXPECT_EQ(WebArticleExtractor::extract("<title>Page</title><h1>H</h1>" + body)->title, "Page");

    // A long block becomes several segments of its kind, numbered over the article.
    const auto article =
        WebArticleExtractor::extract("<pre>code</pre><p>" + std::string(3300, 'y') + "</p>");
    ASSERT_TRUE(article);
    ASSERT_EQ(article->segments.size(), 4u);
    EXPECT_EQ(article->segments[0].kind, Kind::code());
    for (std::int64_t i = 0; i < 4; ++i)
        EXPECT_EQ(article->segments[i].id, i);
}

TEST(HTMLBlockScanner, malformedAndHugeInputStaysLinear) {
    // Deeply nested unclosed elements, a stray quote and a megabyte of markup.
    std::string html;
    for (int i = 0; i < 20000; ++i)
        html += "<div><span>";
    html += "<p>deep</p>";
    for (int i = 0; i < 50000; ++i)
        html += "<p>row " + std::to_string(i) + "</p>";
    html += "<p class=\"never closed>tail";
    const auto result = HTMLBlockScanner::scan(html);
    EXPECT_EQ(result.blocks.size(), 50001u);
}

} // namespace
} // namespace quillora
