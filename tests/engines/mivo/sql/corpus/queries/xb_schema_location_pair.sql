SELECT XB_Create(CAST('<a xmlns="urn:x" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="urn:x http://127.0.0.1:@PORT@/s.xsd"/>' AS BLOB), 1, 1);
