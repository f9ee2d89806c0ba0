// The program's names, addresses and remembered settings.
#pragma once

namespace sortivo {

// Named in the support window's title. A reserved name (".example" never
// resolves), so no user is ever sent to a stranger's site; replace it with
// the product's own address when it has one.
inline constexpr char productSiteAddress[] = "https://sortivo.example/";

// The help page opened after every completed search, beside the executable.
inline constexpr char helpPageFileName[] = "help.html";

// QSettings keeps what the window remembers under these names, in the
// desktop's usual place (~/.config/Sortivo/Sortivo.conf on Linux).
inline constexpr char organisationName[] = "Sortivo";
inline constexpr char applicationName[] = "Sortivo";
// The menu entry's id (its .desktop file without the suffix) and the name of
// the icon in the hicolor theme; packaging/CMakeLists.txt installs both.
inline constexpr char desktopEntryId[] = "example.sortivo.Sortivo";

namespace settingKeys {
inline constexpr char photoFolder[] = "folders/photos";
inline constexpr char outputFolder[] = "folders/output";
inline constexpr char referenceFolder[] = "folders/reference";
// The accurate-mode control (精准模式).
inline constexpr char accurateMode[] = "search/accurate";
}  // namespace settingKeys

// Keeps the settings away from a settings file that is not a regular file: a
// FIFO there would block the program before its window opens, a device could
// feed it without end. Such a file is left as it is, with one line on
// standard error, and nothing is remembered until the program ends. Call once
// the application's names are set, before anything reads a setting.
void ignoreIrregularSettingsFiles();

}  // namespace sortivo
