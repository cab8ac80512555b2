SELECT ST_Transform(MakePoint(1, 2, 4326), 3857, NULL, 'EPSG:4326', '+proj=tmerc +nadgrids=http://127.0.0.1:@PORT@/g.tif');
