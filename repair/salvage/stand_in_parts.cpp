// The plain parts that stand in for ones lost beyond completing.
#include "repair/salvage/stand_in_parts.h"

#include "xml/names.h"

namespace salvage {

// Recognises theme parts by their path, finds where a damaged theme's colours, fonts and formats
// end, and builds a plain theme to take its place. StandInPart asks IsThemePart first and gives
// nothing for other paths. The path test takes the last /theme/ folder and accepts only a file
// lying directly in it, so ppt/theme/theme2.xml passes while xl/theme/_rels/theme1.xml.rels does
// not.
bool IsThemePart(std::string_view part) {
  const size_t folder = part.rfind("/theme/");
  return folder != std::string_view::npos && part.substr(folder + 7).starts_with("theme") && part.ends_with(".xml") &&
         part.substr(folder + 7).find('/') == std::string_view::npos;
}

std::optional<size_t> ThemeElementsEnd(std::string_view keptStart) {
  // The end tag under any prefix: "</a:themeElements>" or "</themeElements>".
  for (size_t at = keptStart.find("themeElements"); at != std::string_view::npos; at = keptStart.find("themeElements", at + 1)) {
    // Walks back from the word to the start of its tag name. With prefix a and the tag at offset
    // 0, the word is found at 4 and lt stops at 1, on the slash.
    size_t lt = at;
    while (lt > 0 && keptStart[lt - 1] != '<' && keptStart[lt - 1] != '>' && keptStart[lt - 1] != ' ') --lt;
    if (lt == 0 || keptStart[lt - 1] != '<' || keptStart[lt] != '/') continue;
    // The 13 is the length of themeElements; the slash is left out, so the name here is
    // a:themeElements.
    const std::string_view name = keptStart.substr(lt + 1, at + 13 - lt - 1);
    if (xml::LocalName(name) != "themeElements") continue;
    const size_t gt = at + 13;
    // A longer name that merely begins with the word fails here, as does text cut before the tag's
    // closing bracket.
    if (gt < keptStart.size() && (keptStart[gt] == '>' || xml::IsXmlSpace(keptStart[gt]))) {
      const size_t close = keptStart.find('>', gt);
      if (close != std::string_view::npos) return close + 1;
    }
  }
  return std::nullopt;
}

std::optional<std::string> StandInPart(std::string_view part) {
  if (!IsThemePart(part)) return std::nullopt;
  // Every colour, font and format slot the theme's form requires, in plain values: shapes that
  // use the theme still draw, in black, white and greys.
  auto colour = [](const char* slot, const char* rgb) { return std::string("<a:") + slot + "><a:srgbClr val=\"" + rgb + "\"/></a:" + slot + ">"; };
  // phClr stands for the colour chosen by the shape that refers to the format.
  const std::string fill = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                    "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Recovered\"><a:themeElements>"
                    "<a:clrScheme name=\"Recovered\">";
  xml += colour("dk1", "000000") + colour("lt1", "FFFFFF") + colour("dk2", "404040") + colour("lt2", "E0E0E0");
  for (const char* accent : {"accent1", "accent2", "accent3", "accent4", "accent5", "accent6"}) xml += colour(accent, "808080");
  xml += colour("hlink", "0000FF") + colour("folHlink", "800080");
  xml += "</a:clrScheme><a:fontScheme name=\"Recovered\">";
  for (const char* font : {"majorFont", "minorFont"})
    xml += std::string("<a:") + font + "><a:latin typeface=\"Arial\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:" + font + ">";
  xml += "</a:fontScheme><a:fmtScheme name=\"Recovered\"><a:fillStyleLst>" + fill + fill + fill + "</a:fillStyleLst><a:lnStyleLst>";
  for (const char* width : {"6350", "12700", "19050"}) xml += std::string("<a:ln w=\"") + width + "\">" + fill + "</a:ln>";
  xml += "</a:lnStyleLst><a:effectStyleLst>";
  // The effect list, like the fill, line and background lists, gets three entries, the fewest the
  // theme schema accepts.
  for (int i = 0; i < 3; ++i) xml += "<a:effectStyle><a:effectLst/></a:effectStyle>";
  xml += "</a:effectStyleLst><a:bgFillStyleLst>" + fill + fill + fill + "</a:bgFillStyleLst></a:fmtScheme></a:themeElements>"
         "<a:objectDefaults/><a:extraClrSchemeLst/></a:theme>";
  return xml;
}

}  // namespace salvage
