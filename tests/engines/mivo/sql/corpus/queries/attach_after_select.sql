SELECT 1; ATTACH '@DIR@/x.db' AS x;
