// Cleaning HTML that a site (or the notice server) sends before it goes into a
// page we compose: nothing in it may run when the page is opened in a browser.
//
// An allow-list decides. Kept: the text-level elements the sites use (p, br,
// div, span, font, b, i, u, s, strong, em, center, h1-h6, hr, lists, table
// cells, img with src/alt/width/height and a few layout attributes, a with an
// href), with their presentational attributes; html and body tags stay too,
// without attributes. Dropped with all they hold:
// the elements that run or load something (script, style, iframe, object,
// embed, applet, form and its controls, meta, base, link, svg, math,
// noscript, template, head, title, …). Every other element loses its tags and
// keeps its content as text. Every event attribute ("on…"), every attribute
// outside the list, every address that is neither http(s) nor a plain
// relative one, every style with url(), expression() or an escape, and every
// comment, processing instruction and declaration is removed.
//
// Removal is by byte ranges: what stays keeps every byte it had, so a text
// with nothing to remove comes back unchanged. The ranges come from a
// tokenizer that follows the browsers' HTML tokenizing rules (the bytes a
// browser reads as a tag are the bytes removed), run again over its own
// result until nothing is left to remove; libxml2's HTML parser then checks
// the result a second time, and a result that it reads differently is cut
// down to its text. Works on GBK (or GB18030) bytes: no byte of a two- or
// four-byte character is one that HTML tokenizing looks at.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// `html` with everything that could run removed, as above.
std::string CleanHtml(std::string_view html);

// The body of a page: the bytes between its body start tag and its body end
// tag (or the html end tag, or the end); without a body tag, what follows the
// head (or the html start tag); a page with no html, head or body tag is all
// body. The tags are found with the same tokenizer as CleanHtml.
std::string_view HtmlBody(std::string_view page);

// Whether an address may stay in an href or src: http: and https: addresses,
// and relative ones ("pics/1.png", "/a/b.htm", "?p=2", "#top") whose part
// before the first "/", "?" or "#" holds neither ":" nor "&" (an entity could
// spell a ":" there). "//host" and "\\host" count as neither. The blanks and
// control bytes a browser skips are skipped first.
bool IsPlainAddress(std::string_view value);

}  // namespace qb
