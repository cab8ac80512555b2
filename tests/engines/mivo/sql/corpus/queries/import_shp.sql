SELECT ImportSHP('@DIR@/x', 'y', 'UTF-8');
