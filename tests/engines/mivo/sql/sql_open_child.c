// A process of the engine that opens its SQL database and ends: the start of a run, for the
// sweep of what earlier runs left in TMPDIR. Exit status 0 when the table was registered.
#include "mivo.h"

int main(void) {
  mivo_init();
  return mivo_sql_register("t",
                           "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\","
                           "\"properties\":{\"n\":1},\"geometry\":{\"type\":\"Point\","
                           "\"coordinates\":[0,0]}}]}") == 0
             ? 0
             : 1;
}
