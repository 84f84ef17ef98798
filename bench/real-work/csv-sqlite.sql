CREATE TABLE rows (id INTEGER, name TEXT, city TEXT, amount INTEGER);
.mode csv
.import --skip 1 rows.csv rows
.mode list
SELECT city, COUNT(*), SUM(amount) FROM rows GROUP BY city ORDER BY city;
