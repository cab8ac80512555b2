#pragma once
// MapInfo tables and interchange files in the Simplified Chinese charset.
//
// The files are written in CP936 (MapInfo's "WindowsSimpChinese"), the charset MapInfo and the
// programs around it read Chinese tables in. GDAL's writer mangles every field name that is not
// plain ASCII, whatever the charset, so the export hands it placeholder names and writes the
// real ones into the staged files afterwards. A text CP936 cannot hold, or one longer than a
// text field stores, refuses the export: the writer would replace or cut it without a word.
#include <ogrsf_frmts.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mivo {

// The longest field name a MapInfo file stores, in CP936 bytes.
constexpr size_t kMapInfoNameBytes = 31;
// The longest text a MapInfo text field stores, in CP936 bytes.
constexpr size_t kMapInfoTextBytes = 254;

// The CP936 bytes of UTF-8 text; nothing when it is no UTF-8 or holds a character CP936 lacks.
std::optional<std::string> toCp936(std::string_view utf8);
// The CP936 length of UTF-8 text, counting 2 for a character CP936 lacks.
size_t cp936Size(std::string_view utf8);
// At most `bytes` CP936 bytes of the UTF-8 text, ending at a character boundary.
std::string_view cp936Prefix(std::string_view utf8, size_t bytes);
// A field name as a MapInfo header can hold it: ASCII other than letters, digits and "_" (a
// space or a bracket would end the name) becomes "_"; other characters stay.
std::string mapInfoFieldCharacters(std::string_view name);

// Why the text cannot be written to a MapInfo file ("含有…无法保存的字符「…」" or the length),
// empty when it can. `text` is UTF-8.
std::string mapInfoTextProblem(std::string_view text);

// Checks every text value of the features handed to the writer, one at a time.
class MapInfoValueCheck {
public:
  // The refusal for the feature (numbered from 0 in writing order), empty when it may be written.
  std::string problem(const OGRFeature& feature, uint64_t number) const;
};

// Puts the field names `names` (UTF-8, as the export stores them) in place of the placeholders
// the writer was given, in the staged table (.tab and .dat) or interchange file (.mif) named
// `fileName` in the folder `staged`. False when a file is not as the writer leaves it.
bool restoreMapInfoFieldNames(const std::filesystem::path& staged, const std::string& fileName,
                              const std::vector<std::string>& placeholders,
                              const std::vector<std::string>& names);

}  // namespace mivo
