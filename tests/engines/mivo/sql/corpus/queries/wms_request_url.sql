SELECT WMS_GetMapRequestURL('http://127.0.0.1:@PORT@/', 'x', '1.3.0', 'EPSG:4326', 0, 0, 1, 1, 10, 10, '', 'image/png', '', 0);
