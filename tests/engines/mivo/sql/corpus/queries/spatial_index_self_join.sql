SELECT count(*) FROM SpatialIndex WHERE f_table_name = 'idx_t_geom';
