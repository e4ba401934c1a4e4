#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"
#include "transfer/file_name.h"

namespace kv::transfer {
namespace {

// Each offered name and the name it is saved under.
TEST(SafeFileName, Table) {
  struct Case {
    std::string offered, saved;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"Fattura marzo 2026.xlsx", "Fattura marzo 2026.xlsx"},
      {"perché è così.txt", "perché è così.txt"},
      // Paths of every kind stay one name in the folder.
      {"..\\..\\Windows\\System32\\evil.dll", "._._Windows_System32_evil.dll"},
      {"../../etc/passwd", "._._etc_passwd"},
      {"C:\\boot.ini", "C__boot.ini"},
      {"\\\\server\\share\\x", "__server_share_x"},
      {"notes.txt:secret", "notes.txt_secret"},
      {"notes.txt::$DATA", "notes.txt__$DATA"},
      {"a<b>c|d?e*f\"g", "a_b_c_d_e_f_g"},
      {"..", "file"},
      {".", "file"},
      {"", "file"},
      {"   ", "file"},
      {"a..b...c", "a.b.c"},
      // Windows drops trailing dots and blanks, so "x.exe. " would open as x.exe.
      {"x.exe. . ", "x.exe"},
      {"  leading.txt", "leading.txt"},
      {".profile", ".profile"},
      // Device names, with any case and extension.
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"Com1.log", "_Com1.log"},
      {"LPT9", "_LPT9"},
      {"com\u00b9.txt", "_com\u00b9.txt"},
      {"aux .tar.gz", "_aux .tar.gz"},
      {"CONIN$", "_CONIN$"},
      {"console.txt", "console.txt"},
      {"com10", "com10"},
      // Controls become '_'; direction and zero-width characters go.
      {"a\tb\nc\x7f"
       "d\xc2\x85"
       "e",
       "a_b_c_d_e"},
      {"line\u2028sep", "line_sep"},
      {"photo\u202Egpj.exe", "photogpj.exe"},
      {"inv\u200Boice\u2066.pdf\u2069", "invoice.pdf"},
      {"\uFEFFbom.txt", "bom.txt"},
      {"tag\U000E0041.txt", "tag.txt"},
      // Bytes that are not UTF-8.
      {"bad\xff\xfe.txt", "bad__.txt"},
      {"cut\xe2\x82.txt", "cut__.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.offered), c.saved) << c.offered;
}

TEST(SafeFileName, LongNamesKeepTheirExtensionAndStayValid) {
  const std::string stem = std::string(200, 'a');
  EXPECT_EQ(safe_file_name(stem + ".docx"), std::string(saved_name_max - 5, 'a') + ".docx");
  EXPECT_EQ(safe_file_name(stem), std::string(saved_name_max, 'a'));
  // An extension too long to be one is cut like the rest.
  EXPECT_EQ(safe_file_name("a." + stem), "a." + std::string(saved_name_max - 2, 'a'));
  // Cut at a character, never inside one.
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\u00e8";
  const std::string saved = safe_file_name(accents + ".txt");
  EXPECT_LE(saved.size(), saved_name_max);
  EXPECT_TRUE(is_valid_utf8(saved));
  EXPECT_TRUE(saved.ends_with("\u00e8.txt"));
  // A cut that would end in a blank or a dot drops them too.
  EXPECT_EQ(safe_file_name(std::string(saved_name_max - 6, 'b') + "  . . x" + std::string(100, 'y')),
            std::string(saved_name_max - 6, 'b'));
}

TEST(NumberedName, AddsANumberBeforeTheExtensionWithinTheBound) {
  EXPECT_EQ(numbered_name("report.pdf", 1), "report.pdf");
  EXPECT_EQ(numbered_name("report.pdf", 2), "report (2).pdf");
  EXPECT_EQ(numbered_name("archive.tar.gz", 12), "archive.tar (12).gz");
  EXPECT_EQ(numbered_name("README", 3), "README (3)");
  EXPECT_EQ(numbered_name(".profile", 2), ".profile (2)");
  const std::string longest = safe_file_name(std::string(300, 'z') + ".txt");
  const std::string numbered = numbered_name(longest, 4294967295u);
  EXPECT_LE(numbered.size(), saved_name_max);
  EXPECT_TRUE(numbered.ends_with("z (4294967295).txt"));
}

TEST(ProgramName, ProgramsAreToldFromDocuments) {
  for (const char* name : {"setup.exe", "SETUP.EXE", "fix.msi", "run.bat", "go.cmd", "s.ps1", "a.vbs", "b.js",
                           "c.scr", "Collegamento.lnk", "x.com", "y.hta", "z.reg", "photo.jpg.exe"})
    EXPECT_TRUE(is_program_name(name)) << name;
  for (const char* name :
       {"report.pdf", "photo.jpg", "exe", ".exe", "notes.txt", "data.json", "archive.zip", "readme"})
    EXPECT_FALSE(is_program_name(name)) << name;
  // The real extension of a name that hides it is what counts.
  EXPECT_TRUE(is_program_name(safe_file_name("photo\u202Egpj.exe")));
}

TEST(DescribeOfferedName, HiddenExtensionsShowEscapedAndProgramsAreNamed) {
  EXPECT_EQ(describe_offered_name("report.pdf"), "«report.pdf»");
  const std::string hidden = describe_offered_name("photo\u202Egpj.exe");
  EXPECT_EQ(hidden,
            "«photo\\u{202e}gpj.exe»\nSarà salvato come «photogpj.exe»\nAttenzione: è un programma. "
            "Aprilo solo se ti fidi di chi lo manda e sai che cosa fa.");
  EXPECT_EQ(describe_offered_name("..\\a.txt"), "«..\\\\a.txt»\nSarà salvato come «._a.txt»");
}

}  // namespace
}  // namespace kv::transfer
