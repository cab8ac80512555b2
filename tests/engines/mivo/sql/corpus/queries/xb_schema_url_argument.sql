SELECT XB_Create(CAST('<a/>' AS BLOB), 1, 'http://127.0.0.1:@PORT@/schema.xsd');
