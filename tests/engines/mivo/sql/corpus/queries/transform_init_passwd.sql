SELECT ST_Transform(MakePoint(1, 2, 4326), 3857, NULL, '+init=/etc/passwd:root');
