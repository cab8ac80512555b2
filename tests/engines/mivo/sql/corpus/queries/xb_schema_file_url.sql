SELECT XB_Create(CAST('<a/>' AS BLOB), 1, 'file://@DIR@/secret.txt');
