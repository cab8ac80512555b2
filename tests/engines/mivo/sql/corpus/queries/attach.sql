ATTACH '@DIR@/x.db' AS x;
