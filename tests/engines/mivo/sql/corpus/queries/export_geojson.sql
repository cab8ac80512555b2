SELECT ExportGeoJSON2('t', 'geom', '@DIR@/x.geojson');
