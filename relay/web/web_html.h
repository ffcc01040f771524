#pragma once

#include <QString>

#include <optional>

// The pieces every web page shares: escaping, numbers, the frame with its
// style sheet and navigation. No script anywhere: the pages work without
// JavaScript and their Content-Security-Policy forbids it.
namespace web_html {

// Text for HTML content and double- or single-quoted attributes.
QString esc(const QString& text);

// A figure with `decimals` decimals; "—" when empty.
QString number(const std::optional<double>& v, int decimals = 3);
// A figure as stored values are kept (six decimals, trailing zeros cut),
// for attributes that tools read; empty when there is none.
QString exact(const std::optional<double>& v);

// The navigation's state: who is signed in, which table set is shown.
struct Frame {
  QString title;       // the page's own title (before " — Veltra SPC")
  QString user_id;     // empty on the sign-in page (no navigation)
  bool test_set = false;
  QString active;      // "overview" or "studies": the highlighted link
  QString switch_path; // the page's path and query without set=, for the set switch
  int refresh_s = 0;   // meta refresh every n seconds; 0: none
};

// A complete page around `body`.
QString page(const Frame& f, const QString& body);

// A table in a box that scrolls sideways when the screen is narrower.
QString scroll_box(const QString& table);

// "?set=test" or "" / "&set=test" or "": the set a link keeps.
QString set_query(bool test_set, bool first);

}  // namespace web_html
