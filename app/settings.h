// The program's one setting.
#pragma once

// Opened after every completed search and named in the support window's title.
// A reserved name (".example" never resolves), so no user is ever sent to a
// stranger's site; replace it with the product's own address when it has one.
inline constexpr char productSiteAddress[] = "https://sortivo.example/";

// Where the accurate-mode control's state is remembered (QSettings).
inline constexpr char accurateSettingKey[] = "search/accurate";
