SELECT 1 /* x */; PRAGMA temp_store = FILE;
