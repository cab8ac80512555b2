// Replays the hostile-query corpus against the engine's C functions alone (no Qt, no binding),
// so that a sanitizer build of the engine can run it: every query must come back as a JSON
// object with rows, whatever it does inside its helper process.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "mivo.h"

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  mivo_init();
  const char* parcels =
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"a"},)"
      R"("geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,1],[0,0]]]}}]})";
  if (mivo_sql_register("t", parcels) != 0) return 3;
  char dirTemplate[] = "/tmp/mivo-sql-corpus-XXXXXX";
  const char* dir = mkdtemp(dirTemplate);
  if (!dir) return 4;
  int count = 0;
  int failures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    std::ifstream in(entry.path());
    std::string sql((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sql = replaced(replaced(sql, "@DIR@", dir), "@PORT@", "9");
    char* out = mivo_sql_query_readonly(sql.c_str(), 1000, 1000);
    const auto reply = nlohmann::json::parse(out ? out : "", nullptr, false);
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("rows")) {
      std::printf("no reply for %s\n", entry.path().filename().c_str());
      ++failures;
    }
    mivo_free_string(out);
    ++count;
  }
  std::filesystem::remove_all(dir);
  std::printf("replayed %d queries, %d without a reply\n", count, failures);
  return failures == 0 && count > 0 ? 0 : 1;
}
