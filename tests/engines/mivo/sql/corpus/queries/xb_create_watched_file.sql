SELECT XB_Create(CAST('<a/>' AS BLOB), 1, '@DIR@/secret.txt'), XB_GetLastValidateError();
