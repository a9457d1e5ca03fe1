#pragma once

namespace vimora::str {

// Texts the program addresses by number (the number is the first thing on each line).

// 57344: the application title.
inline constexpr char kAppTitle[] = "Vimora";
// 201 and 203: the web site, as link target and as shown.
inline constexpr char kWebSiteTarget[] = "https://vimora.example.org";
inline constexpr char kWebSiteText[] = "https://vimora.example.org";
// 204 and 205: the support mail address, as link target and as shown, prefix included.
inline constexpr char kSupportMailTarget[] = "mailto:support@vimora.example.org";
inline constexpr char kSupportMailText[] = "mailto:support@vimora.example.org";

}  // namespace vimora::str
