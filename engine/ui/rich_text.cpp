/*
 * Turns marked-up text into styled runs in two passes. Tokenize cuts the source into spans of
 * plain text and well-formed tags and pairs the tags up; ParseRichText then walks the tokens in
 * order, keeping a stack of styles and emitting text in the style on top. Tokens hold offsets into
 * the source, so a tag that finds no partner can be shown exactly as written.
 */
#include "engine/ui/rich_text.h"

#include <cstdlib>

namespace engine {

namespace {

enum class TagKind { Color, Bold, Italic, Size };

struct Token {
  bool isTag = false;
  bool closing = false;
  TagKind kind = TagKind::Bold;
  Color color;
  float size = 0;
  size_t begin = 0, end = 0;  // the source span
  // Set on both tags of a pair; a tag without it is shown as text.
  bool matched = false;
};

// On false, t may already be partly filled, so the caller drops it.
bool ParseTag(std::string_view body, Token& t) {
  // body is what lies between '<' and '>'.
  if (body.empty()) return false;
  t.closing = body[0] == '/';
  if (t.closing) body.remove_prefix(1);
  std::string_view name = body, value;
  size_t eq = body.find('=');
  if (eq != std::string_view::npos) {
    name = body.substr(0, eq);
    value = body.substr(eq + 1);
    // The size check keeps a lone quote from counting as both ends of a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
  }
  if (name == "b") t.kind = TagKind::Bold;
  else if (name == "i") t.kind = TagKind::Italic;
  else if (name == "color") t.kind = TagKind::Color;
  else if (name == "size") t.kind = TagKind::Size;
  else return false;
  // A closing tag takes no value, so "</color=red>" is refused.
  if (t.closing) return eq == std::string_view::npos;
  if (t.kind == TagKind::Color) {
    if (value.empty()) return false;
    return Color::TryParseHtml(std::string(value).c_str(), t.color);
  }
  if (t.kind == TagKind::Size) {
    if (value.empty()) return false;
    std::string v(value);
    char* endp = nullptr;
    double d = std::strtod(v.c_str(), &endp);
    // The number must use up the whole value, so "12px" fails. Writing !(d > 0) instead of d <= 0
    // also refuses NaN.
    if (endp != v.c_str() + v.size() || !(d > 0) || d > 1000) return false;
    t.size = static_cast<float>(d);
    return true;
  }
  return eq == std::string_view::npos;
}

std::vector<Token> Tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0, textStart = 0;
  auto flushText = [&](size_t upTo) {
    if (upTo > textStart) {
      Token t;
      t.begin = textStart;
      t.end = upTo;
      out.push_back(t);
    }
  };
  while (i < s.size()) {
    if (s[i] == '<') {
      size_t close = s.find('>', i + 1);
      size_t nextOpen = s.find('<', i + 1);
      // A second '<' before the '>' means this one opens no tag: in "a < b <i>" the first '<'
      // stays text and the scan still finds "<i>".
      if (close != std::string_view::npos && (nextOpen == std::string_view::npos || close < nextOpen)) {
        Token t;
        if (ParseTag(s.substr(i + 1, close - i - 1), t)) {
          flushText(i);
          t.isTag = true;
          t.begin = i;
          t.end = close + 1;
          out.push_back(t);
          i = close + 1;
          textStart = i;
          continue;
        }
      }
    }
    ++i;
  }
  flushText(s.size());
  // Match open and close tags with a stack; a mismatch leaves the tags as text.
  std::vector<size_t> stack;
  // In "<b><i>x</b></i>" the "</b>" meets "<i>" on top and is stray, then "</i>" pairs with "<i>".
  // The result is "<b>" as text followed by "x</b>" in italics.
  for (size_t k = 0; k < out.size(); ++k) {
    if (!out[k].isTag) continue;
    if (!out[k].closing) {
      stack.push_back(k);
    } else if (!stack.empty() && out[stack.back()].kind == out[k].kind) {
      out[stack.back()].matched = true;
      out[k].matched = true;
      stack.pop_back();
    } else {
      // A stray closing tag: earlier open tags stay open, it shows as text.
    }
  }
  return out;
}

}  // namespace

std::vector<TextRun> ParseRichText(std::string_view s, Color base) {
  std::vector<Token> toks = Tokenize(s);
  std::vector<TextRun> runs;
  struct Style {
    Color color;
    bool bold = false, italic = false;
    float size = 0;
  };
  // The bottom entry is the look outside any tag; size 0 there means no size tag applies.
  std::vector<Style> styles{{base, false, false, 0}};
  std::vector<TagKind> open;
  auto append = [&](std::string_view text) {
    if (text.empty()) return;
    const Style& st = styles.back();
    Color c = st.color;
    if (!runs.empty()) {
      TextRun& last = runs.back();
      if (last.color == c && last.bold == st.bold && last.italic == st.italic && last.size == st.size) {
        last.text.append(text);
        return;
      }
    }
    runs.push_back({std::string(text), c, st.bold, st.italic, st.size});
  };
  for (const Token& t : toks) {
    std::string_view span = s.substr(t.begin, t.end - t.begin);
    if (!t.isTag || !t.matched) {
      append(span);
      continue;
    }
    if (!t.closing) {
      Style st = styles.back();
      switch (t.kind) {
        case TagKind::Color:
          st.color = t.color;
          // The base alpha is applied to the tag's own colour, so nested colour tags do not
          // multiply each other's alpha.
          st.color.a *= base.a;
          break;
        case TagKind::Bold: st.bold = true; break;
        case TagKind::Italic: st.italic = true; break;
        case TagKind::Size: st.size = t.size; break;
      }
      styles.push_back(st);
    } else if (styles.size() > 1) {
      styles.pop_back();
    }
  }
  return runs;
}

std::string StripRichText(std::string_view s) {
  std::string out;
  for (const TextRun& r : ParseRichText(s, Color::white())) out += r.text;
  return out;
}

}  // namespace engine
