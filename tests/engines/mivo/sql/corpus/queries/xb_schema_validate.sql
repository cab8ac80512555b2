SELECT XB_SchemaValidate(x'00', 'http://127.0.0.1:@PORT@/s.xsd');
