SELECT GeomFromGML('<gml:Point><gml:coordinates>1,2</gml:coordinates></gml:Point');
