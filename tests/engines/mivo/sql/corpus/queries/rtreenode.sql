SELECT rtreenode(2, x'00');
