SELECT GeomFromGeoJSON('{"type":"Polygon","coordinates":[[[0,0],[1');
